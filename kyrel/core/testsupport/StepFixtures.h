#pragma once
// Tests only: the chip access data of a passport's MRZ (TD3, the two lines joined), with the
// check digits as the MRZ gives them, an app configuration holding one identity document
// version of a type (for the ID capture and NFC steps), and a configuration's documents
// without their ids.

#include <string>

#include "kyrel/config/AppConfigModel.h"
#include "kyrel/core/NviModel.h"

namespace kyrel::testing {

inline NviModel nviOfTd3(const std::string& mrz) {
    const std::string line2 = mrz.substr(44);
    return NviModel::withCheckDigits(line2.substr(0, 9), line2.substr(9, 1), line2.substr(13, 6), line2.substr(19, 1),
                                     line2.substr(21, 6), line2.substr(27, 1));
}

/// One step with one "ID" document whose one version has `type` (and an NFC title).
inline AppConfigModel configWithIdVersion(const std::string& type) {
    DocumentVersion version;
    version.type = type;
    version.nfcTitle = "Kartı yaklaştırın";
    DocumentModel document;
    document.id = "ID";
    document.versions = std::vector<DocumentVersion>{version};
    StepConfig step;
    step.documents = std::vector<DocumentModel>{document};
    AppConfigModel config;
    config.stepConfig = std::vector<StepConfig>{step};
    return config;
}

/// `config` with the id of every document removed.
inline AppConfigModel withoutDocumentIds(AppConfigModel config) {
    if (config.stepConfig)
        for (auto& step : *config.stepConfig)
            if (step.documents)
                for (auto& document : *step.documents) document.id.reset();
    return config;
}

}  // namespace kyrel::testing
