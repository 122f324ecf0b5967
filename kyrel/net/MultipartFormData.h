#pragma once
// multipart/form-data bodies (RFC 7578) for the document uploads.
//
// A body is built from an ordered list of fields whose values are the kinds a
// JSON object holds (texts, numbers, booleans, nested objects, arrays of
// texts, null) plus raw bytes. Only files the SDK itself wrote, in a folder it
// registered as its own, are read from disk: a text that merely looks like a
// "file:" URL is sent as text. Such a file is opened once, beneath its folder,
// without following a link anywhere on the way, and is used only when the open
// descriptor shows a regular file with one link on the folder's device (a FIFO,
// a device, a hard link to a file elsewhere or a symlink give no part). Files and
// the whole body are bounded (UploadLimits), checked before anything is read.
// The builder logs nothing of the values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kyrel/base/Bytes.h"
#include "kyrel/net/NetworkLimits.h"

namespace kyrel {

/// A nested JSON object, sent as one data part holding its pretty-printed JSON text.
struct FormJsonObject {
    std::string text;
};

/// Value of one form field. std::monostate stands for a null or any value no
/// writer accepts (an array holding something other than texts): an empty text part.
using FormValue = std::variant<std::monostate, bool, std::int64_t, double, std::string, Bytes, FormJsonObject,
                               std::vector<std::string>>;

struct FormField {
    std::string name;
    FormValue value;
};

using FormFields = std::vector<FormField>;

class MultipartFormData {
  public:
    explicit MultipartFormData(std::string boundry, UploadLimits limits = {});

    /// Appends the parts of every field in order, then the closing line, and
    /// returns the body buffer (move it out to keep a single copy). A file or a
    /// body over its bound appends nothing and sets refusal().
    Bytes& getBodyData(const FormFields& parameters);

    /// Why the last getBodyData() appended nothing (names no file and no value).
    const std::optional<std::string>& refusal() const { return refusal_; }

    const std::string& boundary() const { return boundary_; }

    /// The fields of a JSON object, in member order (the model form). Fails when
    /// the text is not JSON or not an object.
    static std::optional<FormFields> fieldsFromJson(std::string_view jsonObject,
                                                    std::string* error = nullptr);

    /// Folders whose files the SDK wrote itself (session videos). A "file:" URL
    /// value becomes a file part only when it names a regular file inside one of them.
    static void addOwnedFileFolder(const std::string& folder);
    static void removeOwnedFileFolder(const std::string& folder);

  private:
    std::string boundary_;
    UploadLimits limits_;
    Bytes body_;
    std::optional<std::string> refusal_;
};

}  // namespace kyrel
