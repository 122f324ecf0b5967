/*
 * Each family is an X-macro: a client defines X to emit one thing per row (a member declaration, a
 * decode step, an encode step, a conversion) and passes it to the family, as the model test does
 * to clear every DocumentVersion member. A combined family expands its runs in a fixed sequence,
 * and that sequence, not declaration order in any record, sets the decode order, the encode order
 * and which key an error names. Splitting a family into V1 and V2-only runs lets API v1 code
 * expand just the runs it has, while the public tree and v2 expand the whole family. Adding,
 * removing or reordering a row changes every expansion at once.
 */
#pragma once
// Field tables of the app configuration records, shared by the public tree (kyrel/config) and
// its API v2 wire form (kyrel/api/v2). Each table drives the member declarations, both JSON
// directions and the wire-to-tree conversion, so a field is named once.
//
// Rows are in coding-key order: the order in which keys are decoded (the first wrong key is
// the one reported) and written. Every field is optional. Kinds: Text, Int (64-bit), Bool,
// Float (32-bit), TextList, and the nested kinds each family maps to its own record types.
// clang-format off

/// Status button models: X(kind, member, key). Keys are the DocumentStatus raw texts.
#define KYREL_STATUS_BUTTON_FIELDS(X) \
    X(Text, approved, "APPROVED") \
    X(Text, rejected, "REJECTED") \
    X(Text, processing, "PROCESSING") \
    X(Text, notUploaded, "NOT_UPLOADED") \
    X(Text, pendingReview, "PENDING_REVIEW") \
    X(Text, autoRejected, "AUTOMATICALLY_REJECTED")

/// Step entries: X(kind, member, key). Two keys differ from their members ("enabled",
/// "optional"), and the key order is not the declaration order of the original model. Ids are
/// text in the tree and on API v2, integers on API v1 (kinds Id and IdList). API v1 has the
/// first fifteen rows only.
#define KYREL_STEP_CONFIG_FIELDS(X) KYREL_STEP_CONFIG_V1_FIELDS(X) KYREL_STEP_CONFIG_V2_ONLY_FIELDS(X)
// Row order here is decode order. With wrong values for both "buttonTextColor" and "documents",
// "documents" (ninth row) is reported before "buttonTextColor" (tenth). ButtonText, ButtonColor,
// Documents and ButtonTextColor are nested kinds, and each family resolves them to its own record
// types. Id and IdList are the kinds whose C++ type differs between the text-id forms and API v1.
#define KYREL_STEP_CONFIG_V1_FIELDS(X) \
    X(Id, id, "id") \
    X(Text, title, "title") \
    X(Int, phase, "phase") \
    X(ButtonText, buttonText, "buttonText") \
    X(ButtonColor, buttonColor, "buttonColor") \
    X(Int, maxAttempt, "maxAttempt") \
    X(Text, documentSelectionTitle, "documentSelectionTitle") \
    X(Text, documentSelectionDescription, "documentSelectionDescription") \
    X(Documents, documents, "documents") \
    X(ButtonTextColor, buttonTextColor, "buttonTextColor") \
    X(Text, documentGlaredText, "documentGlaredText") \
    X(Text, documentBlurredText, "documentBlurredText") \
    X(Text, documentNotCroppedText, "documentNotCroppedText") \
    X(Id, formID, "formID") \
    X(IdList, mandatoryStepIDs, "mandatoryStepIDs")
// Appended after the V1 run, so these three decode and encode last. isEnabled and isOptional read
// only "enabled" and "optional"; JSON holding "isEnabled" or "isOptional" leaves them unset.
#define KYREL_STEP_CONFIG_V2_ONLY_FIELDS(X) \
    X(Text, identifier, "identifier") \
    X(Bool, isEnabled, "enabled") \
    X(Bool, isOptional, "optional")

/// General section: X(kind, member, key, initial value of a record built in code). The public
/// record also has `clearText`, which has no key. API v1 has the rows up to `uploadPdf`, and
/// there `mainDescriptionText` has no key.
#define KYREL_GENERAL_CONFIG_FIELDS(X) KYREL_GENERAL_CONFIG_V1_FIELDS(X) KYREL_GENERAL_CONFIG_V2_ONLY_FIELDS(X)
// The fourth column seeds records built in code, not decoded ones. `{}` leaves the optional empty,
// while "" is a held empty text. buttonRadius reads only "buttonRadiusIOS": given both
// "buttonRadius": 3 and "buttonRadiusIOS": 4, it holds 4. Colour rows take hex text that
// ConfigReaders parses, with its own fallbacks when a field is unset.
#define KYREL_GENERAL_CONFIG_V1_FIELDS(X) \
    X(Text, appBackground, "appBackground", {}) \
    X(Text, appFontColor, "appFontColor", {}) \
    X(Text, topBarBackground, "topBarBackground", {}) \
    X(Text, topBarFontColor, "topBarFontColor", {}) \
    X(Text, language, "language", {}) \
    X(Text, errorIconColor, "errorIconColor", {}) \
    X(Text, successIconColor, "successIconColor", {}) \
    X(Text, primaryButtonTextColor, "primaryButtonTextColor", {}) \
    X(Text, primaryButtonBorderColor, "primaryButtonBorderColor", {}) \
    X(Text, primaryButtonBackgroundColor, "primaryButtonBackgroundColor", {}) \
    X(Text, secondaryButtonTextColor, "secondaryButtonTextColor", {}) \
    X(Text, secondaryButtonBorderColor, "secondaryButtonBorderColor", {}) \
    X(Text, secondaryButtonBackgroundColor, "secondaryButtonBackgroundColor", {}) \
    X(Text, confirmText, "confirmText", "Onayla") \
    X(Text, tryAgainText, "tryAgainText", "Tekrar dene") \
    X(Text, cropManuallyText, "cropManuallyText", "Elle kırp") \
    X(Text, mainTitleText, "mainTitleText", "Adımları Tamamla") \
    X(Text, mainDescriptionText, "mainDescriptionText", "") \
    X(Text, continueText, "continueText", "Devam et") \
    X(Text, cropAndUpoloadText, "cropAndUpoloadText", "Kırp ve yükle") \
    X(Text, okText, "okText", "Tamam") \
    X(Bool, hideLogo, "hideLogo", {}) \
    X(Bool, skipConfirmationScreen, "skipConfirmationScreen", {}) \
    X(Int, buttonRadius, "buttonRadiusIOS", {}) \
    X(Text, successTitle, "successTitle", "Adımları Tamamladınız") \
    X(Text, successHeaderText, "successHeaderText", "Tebrikler") \
    X(Text, successInfo1Text, "successInfo1Text", "Bütün adımları tamamladınız.") \
    X(Text, successInfo2Text, "successInfo2Text", "Evraklarınızı kontrol edip başvurunuzu değerlendireceğiz.") \
    X(Text, somethingGoesWrongText, "somethingGoesWrongText", "Birşeyler ters gitti") \
    X(Text, permissionDeniedText, "permissionDeniedText", "İzin verilmedi") \
    X(Text, permissionDeniedInfoText, "permissionDeniedInfoText", "Lüfren izinleri kontrol ediniz") \
    X(Text, openSettingsText, "openSettingsText", "Ayarları aç") \
    X(Text, loaderColor, "loaderColor", "ffffff") \
    X(Text, mrzKeyNotValidText, "mrzKeyNotValidText", "Fotoğrafını çektiğiniz kimliği okuttuğunuzdan emin olun") \
    X(Text, nfcReadsuccessfullyDescription, "nfcReadsuccessfullyDescription", "Okuma işlemi başarıyla tamamlandı") \
    X(Text, nfcResponseError, "nfcResponseError", "Hata oluştu") \
    X(Text, nfcConnectionError, "nfcConnectionError", "Bağlantı hatası") \
    X(Text, nfcMoreThanOneTagFound, "nfcMoreThanOneTagFound", "Birden fazla kart okutulamaz") \
    X(Text, nfcTagNotValid, "nfcTagNotValid", "Geçersiz kart") \
    X(Text, nfcSomethingGoesWrongText, "nfcSomethingGoesWrongText", "Nfc okunurken birşeyler ters gitti") \
    X(Text, onScreenButtonTextColor, "onScreenButtonTextColor", {}) \
    X(Text, uploadPdf, "uploadPdf", {})
// Expanded after uploadPdf, so a wrong value in a V1 row is reported before any of these. The keys
// differ from their members: with "ttsVoices": "a" and "ttsVoices_ios": "b", ttsVoices holds "b",
// and "emailOTPEnabled" is ignored because the key is "email_otp_enabled".
#define KYREL_GENERAL_CONFIG_V2_ONLY_FIELDS(X) \
    X(Bool, emailOTPEnabled, "email_otp_enabled", {}) \
    X(Bool, phoneOTPEnabled, "phone_otp_enabled", {}) \
    X(Text, ttsVoices, "ttsVoices_ios", {})

/// Document versions: X(kind, member, public key, wire key, initial value of a record built in
/// code). Only the physical size differs between the public and the wire forms ("documentWidth"
/// / "width", "documentHeight" / "height"). API v1 lacks the seventeen rows of the middle run;
/// its conversion gives them their initial values.
#define KYREL_DOCUMENT_VERSION_FIELDS(X) \
    KYREL_DOCUMENT_VERSION_HEAD_FIELDS(X) KYREL_DOCUMENT_VERSION_V2_ONLY_FIELDS(X) KYREL_DOCUMENT_VERSION_TAIL_FIELDS(X)
// The head run opens the decode order, starting with nfc. Its public and wire keys are the same in
// every row. A version with every member cleared except nfc encodes as {"nfc":true}. Float rows
// are 32-bit, so a value such as 0.63f must round-trip as the same float. informationScreenDesc1
// and informationScreenDesc2 share one initial text.
#define KYREL_DOCUMENT_VERSION_HEAD_FIELDS(X) \
    X(Bool, nfc, "nfc", "nfc", {}) \
    X(Text, type, "type", "type", {}) \
    X(Steps, steps, "steps", "steps", {}) \
    X(Text, title, "title", "title", {}) \
    X(Bool, manualCrop, "manualCrop", "manualCrop", {}) \
    X(Float, aspectRatio, "aspectRatio", "aspectRatio", {}) \
    X(Text, cameraFacing, "cameraFacing", "cameraFacing", {}) \
    X(Bool, photoLibrary, "photoLibrary", "photoLibrary", {}) \
    X(Text, docID, "docID", "docID", {}) \
    X(Bool, nfcOnly, "nfcOnly", "nfcOnly", {}) \
    X(Int, maxAttempt, "maxAttempt", "maxAttempt", {}) \
    X(Bool, autocapture, "autocapture", "autocapture", {}) \
    X(Text, nfcFailedDescription, "nfcFailedDescription", "nfcFailedDescription", "Okuma işlemi devam ederken kimliği telefondan uzaklaştırma") \
    X(Text, nfcTitle, "nfcTitle", "nfcTitle", "NFC Okumak İçin Dokun") \
    X(Text, nfcFailed, "nfcFailed", "nfcFailed", "Kimliğindeki NFC verisi okunamadı") \
    X(Text, nfcDescription1, "nfcDescription1", "nfcDescription1", "Kimliğini telefonun arkasına dokundur") \
    X(Text, nfcDescription2, "nfcDescription2", "nfcDescription2", "Okuma işlemi devam ederken sabit dur") \
    X(Text, nfcDescription3, "nfcDescription3", "nfcDescription3", "İşlem tamamlanınca ekranda bir onay yazısı çıkacak") \
    X(Text, mrzReadErrorText, "mrzReadErrorText", "mrzReadErrorText", "Kimliğinizin MRZ içeren tarafını tekrar çekin") \
    X(Text, clearText, "clearText", "clearText", "Temizle") \
    X(Int, selfieType, "selfieType", "selfieType", {}) \
    X(Bool, isHidden, "isHidden", "isHidden", {}) \
    X(Text, occupationText, "occupationText", "occupationText", "Meslek") \
    X(Text, basicInfoText, "basicInfoText", "basicInfoText", "Dijital sözleşmeni oluşturmamız için temel bilgilerini gir") \
    X(Text, signatureMatchText, "signatureMatchText", "signatureMatchText", "İmzanız, kimlik kartınızdaki imza ile eşleşmelidir.") \
    X(Text, contractConfirmText, "contractConfirmText", "contractConfirmText", "Sözleşmeyi Onayla") \
    X(Text, contractCheckBoxText, "contractCheckBoxText", "contractCheckBoxText", "Sözleşmeyi okudum ve onaylıyorum.") \
    X(Text, adressText, "adressText", "adressText", "Adres") \
    X(Text, selectCountryText, "selectCountryText", "selectCountryText", "Ülke seçin") \
    X(Text, selectProvinceText, "selectProvinceText", "selectProvinceText", "İl seçin") \
    X(Text, neigborhoodText, "neigborhoodText", "neigborhoodText", "Mahalle") \
    X(Text, interiorDoorText, "interiorDoorText", "interiorDoorText", "İç kapı no") \
    X(Text, exteriorDoorText, "exteriorDoorText", "exteriorDoorText", "Dış kapı no") \
    X(Text, captureDocumentText, "captureDocumentText", "captureDocumentText", "Belgeyi çek") \
    X(Text, selectCityText, "selectCityText", "selectCityText", "Şehir seçin") \
    X(Text, mainRoadText, "mainRoadText", "mainRoadText", "Cadde") \
    X(Text, COdesc1Text, "COdesc1Text", "COdesc1Text", "1) Fiziksel kontratı indir ve yazdır.") \
    X(Text, COdesc2Text, "COdesc2Text", "COdesc2Text", "2) İmza alanlarını imzala") \
    X(Text, COdesc3Text, "COdesc3Text", "COdesc3Text", "3) İmzalı fiziksel kontratın fotoğrafını çek ve yükle") \
    X(Text, COheaderText, "COheaderText", "COheaderText", "İşleminizi tamamlayabilmemiz için imzalı kontratı yüklemelisiniz.") \
    X(Text, COuploadText, "COuploadText", "COuploadText", "İmzalı kontratı yükle") \
    X(Text, COdownloadText, "COdownloadText", "COdownloadText", "Kontratı indir") \
    X(Bool, disableDocUploadBtn, "disableDocUploadBtn", "disableDocUploadBtn", {}) \
    X(Bool, manualTextEntry, "manualTextEntry", "manualTextEntry", {}) \
    X(Text, holdStable, "holdStable", "holdStable", "Please, hold stable") \
    X(Text, turnUpText, "turnUpText", "turnUpText", "Turn your head up") \
    X(Text, turnDownText, "turnDownText", "turnDownText", "Turn your head down") \
    X(Text, turnLeftText, "turnLeftText", "turnLeftText", "Turn your head left") \
    X(Text, turnRightText, "turnRightText", "turnRightText", "Turn your head right") \
    X(Text, faceIsTooFarText, "faceIsTooFarText", "faceIsTooFarText", "Your face is too far") \
    X(Text, keepStraightText, "keepStraightText", "keepStraightText", "Please keep the device straight") \
    X(Text, selfieAlertTitle, "selfieAlertTitle", "selfieAlertTitle", "Verification Failed") \
    X(Text, faceNotInsideText, "faceNotInsideText", "faceNotInsideText", "Your face not inside the area") \
    X(Text, faceTooBig, "faceTooBig", "faceTooBig", "Your face too close") \
    X(Text, ovalViewErrorColor, "ovalViewErrorColor", "ovalViewErrorColor", "ff3b30") \
    X(Text, ovalViewStartColor, "ovalViewStartColor", "ovalViewStartColor", "ffffff") \
    X(Text, faceNotStraightText, "faceNotStraightText", "faceNotStraightText", "Your face seems not straight enough") \
    X(Text, selfieAlertTryAgain, "selfieAlertTryAgain", "selfieAlertTryAgain", "Try Again") \
    X(Text, ovalViewSuccessColor, "ovalViewSuccessColor", "ovalViewSuccessColor", "34c759") \
    X(Text, selfieAnimationColor, "selfieAnimationColor", "selfieAnimationColor", "ffffff") \
    X(Text, informationScreenDesc1, "informationScreenDesc1", "informationScreenDesc1", "To start verification stand straight inside the area") \
    X(Text, informationScreenDesc2, "informationScreenDesc2", "informationScreenDesc2", "To start verification stand straight inside the area") \
    X(Text, informationScreenTitle, "informationScreenTitle", "informationScreenTitle", "Selfie Instructions") \
    X(Text, selfieAlertDescription, "selfieAlertDescription", "selfieAlertDescription", "You did not pass verification. Press the button to try again.") \
    X(Int, timeoutSeconds, "timeoutSeconds", "timeoutSeconds", {}) \
    X(Int, countDownValue, "countDownValue", "countDownValue", {}) \
    X(Bool, showOnlyArrow, "showOnlyArrow", "showOnlyArrow", {}) \
    X(Int, maxNfcAttempt, "maxNfcAttempt", "maxNfcAttempt", {})
// These seventeen rows sit between head and tail, so they decode after the head and before the
// physical size. hologramDetection comes before recordVideo, so when both hold wrong kinds the
// error names hologramDetection. Their false initials make a record built in code hold false,
// which differs from unset in equality and encoding.
#define KYREL_DOCUMENT_VERSION_V2_ONLY_FIELDS(X) \
    X(Text, emailHint, "emailHint", "emailHint", "Enter your email adress here") \
    X(Text, emailTitle, "emailTitle", "emailTitle", "Email Addres") \
    X(Text, invalidEmailError, "invalidEmailError", "invalidEmailError", "This email address is wrong") \
    X(Text, phoneHint, "phoneHint", "phoneHint", "Enter your phone number here") \
    X(Text, phoneTitle, "phoneTitle", "phoneTitle", "Phone Number") \
    X(Text, invalidPhoneNumberError, "invalidPhoneNumberError", "invalidPhoneNumberError", "This phoneNumber is wrong") \
    X(Text, resendOTP, "resendOTP", "resendOTP", "Resend OTP") \
    X(Text, nameHint, "nameHint", "nameHint", "Enter your name") \
    X(Text, nameTitle, "nameTitle", "nameTitle", "Name") \
    X(Text, surnameHint, "surnameHint", "surnameHint", "Enter your surname") \
    X(Text, surnameTitle, "surnameTitle", "surnameTitle", "Surname") \
    X(Text, birthDateHint, "birthDateHint", "birthDateHint", "XX/XX/XXXX") \
    X(Text, birthDateTitle, "birthDateTitle", "birthDateTitle", "Enter your birthdate") \
    X(Text, otpTitle, "otpTitle", "otpTitle", "OTP code") \
    X(Bool, hologramDetection, "hologramDetection", "hologramDetection", false) \
    X(Bool, recordVideo, "recordVideo", "recordVideo", false) \
    X(Text, nextButtonText, "nextButtonText", "nextButtonText", "sonraki")
// The tail holds the only rows whose public and wire keys differ. Public JSON reads
// "documentWidth" and ignores "width", and the wire form reads "width". None has an initial value,
// so a record built in code leaves them unset. Encoding an infinite documentWidth or
// documentHeight fails, and ConfigReaders falls back to 85.5 for an unset or unusable height.
#define KYREL_DOCUMENT_VERSION_TAIL_FIELDS(X) \
    X(Float, documentWidth, "documentWidth", "width", {}) \
    X(Float, documentHeight, "documentHeight", "height", {}) \
    X(Text, documentNoTitle, "documentNoTitle", "documentNoTitle", {}) \
    X(Text, documentDateOfBirth, "documentDateOfBirth", "documentDateOfBirth", {}) \
    X(Text, documentDateOfExpiry, "documentDateOfExpiry", "documentDateOfExpiry", {}) \
    X(Text, nfcConfigureTitle, "nfcConfigureTitle", "nfcConfigureTitle", {})

// clang-format on
