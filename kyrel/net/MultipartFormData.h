#pragma once
// multipart/form-data bodies (RFC 7578) for the document uploads.
//
// A body is built from an ordered list of fields whose values are the kinds a
// JSON object holds (texts, numbers, booleans, nested objects, arrays of
// texts, null) plus raw bytes. Only files the SDK itself wrote, in a folder it
// registered as its own, are read from disk: a text that merely looks like a
// "file:" URL is sent as text. The builder logs nothing of the values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kyrel/base/Bytes.h"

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
    explicit MultipartFormData(std::string boundry);

    /// Appends the parts of every field in order, then the closing line, and
    /// returns the body buffer (move it out to keep a single copy).
    Bytes& getBodyData(const FormFields& parameters);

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
    Bytes body_;
};

}  // namespace kyrel
