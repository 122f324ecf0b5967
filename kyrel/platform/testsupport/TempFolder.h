#pragma once
// Tests only: a fresh private folder under the system's temporary folder,
// removed with everything in it when the object goes away.

#include <filesystem>
#include <string>

#include "kyrel/base/Bytes.h"

namespace kyrel::testing {

class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    /// Whole-file helpers for assertions.
    static Bytes read(const std::filesystem::path& file);
    static void write(const std::filesystem::path& file, ByteView bytes);

  private:
    std::filesystem::path path_;
};

}  // namespace kyrel::testing
