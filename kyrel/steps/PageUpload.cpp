/*
 * Builds data URLs from stored pages, drops pages once they are sent, and uploads a document after
 * checking its files and the customer id. Each early failure calls the completion with false
 * before the error is reported under the step's type.
 */
#include "kyrel/steps/PageUpload.h"

#include "kyrel/core/CustomerUtility.h"
#include "kyrel/core/DocImage.h"
#include "kyrel/core/StepSupport.h"

namespace kyrel {

std::vector<std::string> pageDataUrls(const std::map<int, std::string>& pages) {
    std::vector<std::string> files;
    files.reserve(pages.size());
    // The map iterates keys in ascending order and the keys themselves are dropped, so keys 1 and
    // 5 give two URLs in that order.
    for (const auto& [key, text] : pages) files.push_back(DocImage::dataUrlPrefix + text);
    return files;
}

void removeSentPages(DocImage& store, const std::map<int, std::string>& pages) {
    for (const auto& [key, text] : pages) store.removePage(key, text);
}

void sendDocument(KyrelService& service, DocUploadRequestModel request, std::string_view errorType,
                  std::function<void()> onAccepted,
                  std::function<void(std::optional<bool>, std::optional<Strings>)> completion) {
    if (!request.files || request.files->empty()) {
        completion(false, std::nullopt);
        reportStepError(errorType, {KyrelErrorFactory::imageCount(0)});
        return;
    }
    // A request without a customer id would file the pages under nobody.
    auto customerId = CustomerUtility::shared().customerId();
    if (!customerId || customerId->empty()) {
        completion(false, std::nullopt);
        reportStepError(errorType, {KyrelErrorFactory::missingProfileId()});
        return;
    }
    request.customerID = *customerId;
    // errorType is only a view, so it is copied into a string the callback owns.
    service.api()->uploadDoc(request, [type = std::string(errorType), onAccepted = std::move(onAccepted),
                                       completion = std::move(completion)](std::optional<bool> ok,
                                                                           std::optional<KyrelErrors> errors,
                                                                           std::optional<Strings> answer) {
        if (errors) {
            completion(false, std::nullopt);
            reportStepError(type, *errors);
            return;
        }
        // A missing flag counts as refused, so onAccepted is skipped, but the empty flag still
        // reaches the completion as it came.
        if (ok.value_or(false) && onAccepted) onAccepted();
        completion(ok, std::move(answer));
    });
}

}  // namespace kyrel
