/*
 * Instantiates the JSON coding of the configuration records. Table-driven records get their codec
 * from their field-table macro and a read/write macro pair. The page and document records list
 * their fields directly, and the root codec ties the records together. DocumentVersion's default
 * constructor also expands its field table, giving each field its initial value.
 */
#include "kyrel/config/AppConfigModel.h"

#include "kyrel/config/ConfigTableCodec.h"

// The general section's `clearText` is not in its table: never decoded (a decoded record
// leaves it empty) nor encoded.
KYREL_CFG_TABLE_CODEC(kyrel::ButtonTextModel, KYREL_STATUS_BUTTON_FIELDS, KYREL_CFG_READ_3, KYREL_CFG_WRITE_3)
KYREL_CFG_TABLE_CODEC(kyrel::ButtonColorModel, KYREL_STATUS_BUTTON_FIELDS, KYREL_CFG_READ_3,
                      KYREL_CFG_WRITE_3)
KYREL_CFG_TABLE_CODEC(kyrel::ButtonTextColorModel, KYREL_STATUS_BUTTON_FIELDS, KYREL_CFG_READ_3,
                      KYREL_CFG_WRITE_3)
KYREL_CFG_TABLE_CODEC(kyrel::StepConfig, KYREL_STEP_CONFIG_FIELDS, KYREL_CFG_READ_3, KYREL_CFG_WRITE_3)
KYREL_CFG_TABLE_CODEC(kyrel::GeneralConfig, KYREL_GENERAL_CONFIG_FIELDS, KYREL_CFG_READ_4, KYREL_CFG_WRITE_4)
KYREL_CFG_TABLE_CODEC(kyrel::DocumentVersion, KYREL_DOCUMENT_VERSION_FIELDS, KYREL_CFG_READ_PUBLIC_5,
                      KYREL_CFG_WRITE_PUBLIC_5)

kyrel::DocumentVersion::DocumentVersion() {
// Each table row is (kind, member, key, wireKey, init), and only member and init are used here. A
// record built in code therefore starts with the table's initial texts, which the
// DocumentVersion(Empty) constructor skips.
#define KYREL_CFG_SET_INITIAL(kind, member, key, wireKey, init) member = init;
    KYREL_DOCUMENT_VERSION_FIELDS(KYREL_CFG_SET_INITIAL)
#undef KYREL_CFG_SET_INITIAL
}

KYREL_JSON_FIELDS(kyrel::DocumentStepModel, field("captureTitle", &DocumentStepModel::captureTitle),
                  field("confirmationTitle", &DocumentStepModel::confirmationTitle),
                  field("captureDescription", &DocumentStepModel::captureDescription),
                  field("confirmationPageTitle", &DocumentStepModel::confirmationPageTitle),
                  field("confirmationDescription", &DocumentStepModel::confirmationDescription))

KYREL_JSON_FIELDS(kyrel::DocumentModel, field("id", &DocumentModel::id),
                  field("versions", &DocumentModel::versions))

KYREL_CFG_ROOT_CODEC(kyrel::AppConfigModel)
