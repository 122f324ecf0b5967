#pragma once
// The upload the page-keeping steps (document and signature) end with: check the session and
// the files, send them as one document, and let the step forget what was sent only once the
// server has accepted it. A refused or failed upload keeps the pages, so the host can try again
// without capturing anew.
//
// Any thread. `completion` is called exactly once: before sendDocument returns when nothing is
// sent, otherwise on the network layer's callback thread (no hop to the main queue).
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kyrel/core/DocImage.h"
#include "kyrel/core/KyrelService.h"

namespace kyrel {

/// The stored pages (key → Base64 JPEG text) as data URLs, in ascending key order: every page
/// once, whatever gaps the keys have.
std::vector<std::string> pageDataUrls(const std::map<int, std::string>& pages);

/// Removes from `store` each of `pages` that still holds the text sent (a page captured again
/// under the same key meanwhile stays).
void removeSentPages(DocImage& store, const std::map<int, std::string>& pages);

/// Sends `request` (its `files` set) through `service`, with the current customer's id. Nothing
/// is sent, and the completion gets (false, none) with the delegate told, for an empty file
/// list (10404 "= 0") or without a customer id (10600). On an answer: no error list →
/// `onAccepted` when the flag is true, then completion(flag, dictionary); an error list →
/// completion(false, none), then onError(errorType, list).
void sendDocument(KyrelService& service, DocUploadRequestModel request, std::string_view errorType,
                  std::function<void()> onAccepted,
                  std::function<void(std::optional<bool>, std::optional<Strings>)> completion);

}  // namespace kyrel
