#pragma once

// Helpers of the LDS tests: a simulated document loaded into a passport model,
// and its trust anchors written to a temporary file.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "kyrel/lds/DataGroupParser.h"
#include "kyrel/lds/NFCPassportModel.h"
#include "sandbox/chip/document/SimulatedDocument.h"

namespace kyrel::nfc::testing {

// Every file of the document parsed and added under its identifier (EF.CardAccess left out).
inline std::unique_ptr<NFCPassportModel> loadModel(const simchip::SimulatedDocument& document) {
    auto model = std::make_unique<NFCPassportModel>();
    for (const auto& [fileId, file] : document.files) {
        if (fileId == simchip::documentFile::kCardAccess) continue;
        auto id = dataGroupIdFromRawValue(file.at(0));
        if (!id) throw std::runtime_error("unexpected file tag");
        model->addDataGroup(*id, DataGroupParser::parseDG(file));
    }
    return model;
}

// A temporary file removed when the object goes away.
class TempFile {
  public:
    explicit TempFile(const std::string& contents) {
        const char* dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir ? dir : "/tmp") + "/kyrel-lds-XXXXXX";
        int fd = mkstemp(pattern.data());
        if (fd < 0) throw std::runtime_error("cannot create temporary file");
        close(fd);
        path_ = pattern;
        std::ofstream(path_, std::ios::binary) << contents;
    }
    ~TempFile() { std::remove(path_.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace kyrel::nfc::testing
