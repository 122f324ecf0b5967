/*
 * Builds a multipart/form-data body from form fields, and turns a JSON object into such fields. A
 * text value that is a "file:" URL naming a regular file inside a folder registered with
 * addOwnedFileFolder becomes a file part read from that file; other values become text or data
 * parts. getBodyData runs writeAll twice over one OpenedFiles: a Counter pass opens the files and
 * measures the body so the limits are checked before any file byte is read, then an Appender pass
 * reads from the same descriptors into body_. The registered folders are one process-wide set
 * behind one mutex.
 */
#include "kyrel/net/MultipartFormData.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

namespace kyrel {

namespace {

// Line ending used by the part headers and after each part.
constexpr std::string_view CRLF = "\r\n";

// Allocated and never deleted, so the mutex and the folder set below stay usable by any code that
// runs during static destruction at exit.
std::mutex& ownedMutex() {
    static auto* m = new std::mutex;
    return *m;
}
// Holds folders in their resolved form from canonical(); the set keeps one copy of each and orders
// them, and that order decides the match in ownedLocation.
std::set<std::string>& ownedFolders() {
    static auto* s = new std::set<std::string>;
    return *s;
}

// Resolves links, "." and ".." through realpath, which allocates the result; gives nothing when
// the path does not exist or cannot be resolved.
std::optional<std::string> canonical(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes %XX escapes, e.g. "a%20b" to "a b"; a '%' without two hex digits after it, as in "a%4",
// gives nothing. A decoded NUL is kept here and refused by filePathOf.
std::optional<std::string> percentDecode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%') {
            if (i + 2 >= in.size()) return std::nullopt;
            int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(in[i]);
        }
    }
    return out;
}

/// The local path of a "file:" URL (file:///p or file://localhost/p), or nothing.
std::optional<std::string> filePathOf(std::string_view text) {
    constexpr std::string_view scheme = "file://";
    if (text.size() <= scheme.size()) return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != scheme[i]) return std::nullopt;
    std::string_view rest = text.substr(scheme.size());
    if (rest.starts_with("localhost/")) rest.remove_prefix(9);
    if (!rest.starts_with('/')) return std::nullopt;
    // Query and fragment are cut before decoding, so an escaped "%3F" stays part of the file name;
    // the example becomes "/tmp/a b.jpg".
    if (auto q = rest.find_first_of("?#"); q != std::string_view::npos) rest = rest.substr(0, q);
    auto decoded = percentDecode(rest);
    // A NUL would cut the path short in the C calls that take it.
    if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
    return decoded;
}

/// An SDK-owned file named by a "file:" URL value, opened for reading.
struct OwnedFile {
    // Owned descriptor, closed by the destructor unless moved out.
    int fd = -1;
    // Size from fstat at open; both passes use it, and the Appender reads exactly this many bytes.
    std::size_t size = 0;
    // Last component of the named path, sent as the part's filename.
    std::string fileName;

    OwnedFile() = default;
    OwnedFile(const OwnedFile&) = delete;
    OwnedFile& operator=(const OwnedFile&) = delete;
    // The source is left with -1 so only one object closes the descriptor.
    OwnedFile(OwnedFile&& o) noexcept
        : fd(std::exchange(o.fd, -1)), size(o.size), fileName(std::move(o.fileName)) {}
    OwnedFile& operator=(OwnedFile&& o) noexcept {
        if (this != &o) {
            if (fd >= 0) ::close(fd);
            fd = std::exchange(o.fd, -1);
            size = o.size;
            fileName = std::move(o.fileName);
        }
        return *this;
    }
    ~OwnedFile() {
        if (fd >= 0) ::close(fd);
    }
};

// notFileURL and notOwned send the value as ordinary text; unreadable and tooLarge drop the part;
// ok sends the file.
enum class FileCheck { notFileURL, notOwned, unreadable, tooLarge, ok };

// Owns one descriptor for the span of a walk or an open.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int f) : fd(f) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    // Swaps rather than closes: the old descriptor lands in `o` and is closed when `o` goes, which
    // is how each step of openWithoutLinks frees the folder it just left.
    Descriptor& operator=(Descriptor&& o) noexcept {
        std::swap(fd, o.fd);
        return *this;
    }
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

/// Walks `relative` from `base` (from the root when it is absolute) one component at a time, never following
/// a symbolic link (a link anywhere on the way fails the walk), and opens the last component with
/// `lastFlags`. Intermediate components must be folders. Returns -1 with errno set on failure.
int openWithoutLinks(int base, const std::filesystem::path& relative, int lastFlags) {
    std::vector<std::string> parts;
    for (const auto& part : relative) {
        const std::string name = part.string();
        // Skips the root name of an absolute path and the empty name a trailing slash gives.
        if (name.empty() || name == "/") continue;
        // Refuses dot components outright, since ".." could climb above the starting folder.
        if (name == "." || name == "..") {
            errno = EACCES;
            return -1;
        }
        parts.push_back(name);
    }
    if (parts.empty()) {
        errno = ENOENT;
        return -1;
    }
    Descriptor current;
    int at = base;
    // An absolute path ignores `base` and starts from the root; openOwned passes its absolute
    // folder path this way with AT_FDCWD.
    if (relative.is_absolute()) {
        current = Descriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (current.fd < 0) return -1;
        at = current.fd;
    }
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        // O_NOFOLLOW with O_DIRECTORY makes a link or a non-folder on the way fail the open.
        Descriptor next(::openat(at, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.fd < 0) return -1;
        current = std::move(next);
        at = current.fd;
    }
    // O_NOFOLLOW on the last component makes a link there fail; the caller's flags decide whether
    // it must be a folder or is opened for reading.
    return ::openat(at, parts.back().c_str(), lastFlags | O_NOFOLLOW | O_CLOEXEC);
}

/// The registered folder that holds `path` and the path below it.
struct OwnedLocation {
    std::string folder;
    std::filesystem::path relative;
};

// Matches the path against each folder followed by '/', so "/srv/up" does not claim "/srv/up2/a";
// the first match in the set's order wins, and of nested folders the outer sorts first. Example:
// folder "/srv/up" and path "/srv/up/a/b.jpg" give relative "a/b.jpg". The path must name
// something below the folder, not the folder itself.
std::optional<OwnedLocation> ownedLocation(const std::filesystem::path& path) {
    std::lock_guard lock(ownedMutex());
    for (const auto& folder : ownedFolders()) {
        const std::string text = path.string();
        if (text.size() > folder.size() + 1 && text.starts_with(folder + "/"))
            return OwnedLocation{folder, std::filesystem::path(text.substr(folder.size() + 1))};
    }
    return std::nullopt;
}

/// Opens the file named by a "file:" URL value when it lies in a registered folder. The name decides
/// only which folder; the open itself starts from that folder and follows no link, so a link swapped
/// in after any check cannot lead outside it.
FileCheck openOwned(std::string_view text, OwnedFile& file, const UploadLimits& limits) {
    auto path = filePathOf(text);
    if (!path) return FileCheck::notFileURL;
    // lexically_normal folds "." and ".." by text, so "/srv/up/../etc/x" is judged as "/etc/x",
    // not as a path in "/srv/up".
    const std::filesystem::path named = std::filesystem::path(*path).lexically_normal();
    auto location = ownedLocation(named);
    if (!location) {
        // The folder may be reached through a linked prefix (a linked /tmp, say): decide by where the
        // parent folder really is. The open below never follows a link, whatever this finds.
        auto parent = canonical(named.parent_path().string());
        // A parent that does not exist or cannot be resolved counts as not owned, so the value
        // goes out as text.
        if (!parent) return FileCheck::notOwned;
        location = ownedLocation(std::filesystem::path(*parent) / named.filename());
        if (!location) return FileCheck::notOwned;
    }
    // The stored folder is a realpath result; a link appearing on its path since registration
    // fails the walk and the part is dropped as unreadable.
    Descriptor folder(openWithoutLinks(AT_FDCWD, location->folder, O_PATH | O_DIRECTORY));
    if (folder.fd < 0) return FileCheck::unreadable;
    // Non-blocking, so a FIFO or a device cannot hold the caller in open(); refused just below.
    Descriptor fd(openWithoutLinks(folder.fd, location->relative, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    if (fd.fd < 0) return FileCheck::unreadable;
    struct stat folderInfo {};
    struct stat info {};
    if (::fstat(folder.fd, &folderInfo) != 0 || ::fstat(fd.fd, &info) != 0) return FileCheck::unreadable;
    // One link only: a hard link in our folder to a file elsewhere is not a file we wrote. The same
    // device: a mount inside the folder is not ours either.
    if (!S_ISREG(info.st_mode) || info.st_nlink != 1 || info.st_dev != folderInfo.st_dev)
        return FileCheck::unreadable;
    // The limit is inclusive: a file of exactly maxFileSize bytes passes. The result is kept so
    // anyTooLarge can refuse the whole body.
    if (static_cast<std::uint64_t>(info.st_size) > limits.maxFileSize) return FileCheck::tooLarge;
    // Clears O_NONBLOCK again now that the file is known to be regular, keeping the other status
    // flags.
    const int flags = ::fcntl(fd.fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return FileCheck::unreadable;
    // Ownership moves into `file`; leaving -1 in the Descriptor stops its destructor from closing
    // it. Every earlier return leaves `file` untouched.
    file.fd = std::exchange(fd.fd, -1);
    file.size = static_cast<std::size_t>(info.st_size);
    file.fileName = named.filename().string();
    return FileCheck::ok;
}

/// Each "file:" value opened once, in field order: the measuring pass opens, the writing pass
/// reads from the same descriptors, so both see the same file.
class OpenedFiles {
  public:
    // Keeps a reference to the limits, so it must not outlive them; getBodyData hands it its own
    // member.
    explicit OpenedFiles(const UploadLimits& limits) : limits_(limits) {}

    // Called at the start of each pass so the second pass meets the entries in the order the first
    // made them.
    void rewind() { next_ = 0; }

    // In the first pass each call opens and stores a result; in the second, next_ is below the
    // size and the stored result comes back without reading `text`, which holds only while both
    // passes ask for the same values in the same order. The pointer is good only until the next
    // call, since push_back may move the entries.
    std::pair<FileCheck, OwnedFile*> open(std::string_view text) {
        if (next_ == files_.size()) {
            Entry entry;
            entry.check = openOwned(text, entry.file, limits_);
            files_.push_back(std::move(entry));
        }
        Entry& entry = files_[next_++];
        return {entry.check, &entry.file};
    }

    // Read after the measuring pass, which has opened every file value.
    bool anyTooLarge() const {
        return std::any_of(files_.begin(), files_.end(),
                           [](const Entry& e) { return e.check == FileCheck::tooLarge; });
    }

  private:
    struct Entry {
        FileCheck check = FileCheck::notFileURL;
        OwnedFile file;
    };
    const UploadLimits& limits_;
    std::vector<Entry> files_;
    std::size_t next_ = 0;
};

std::string numberText(std::int64_t v) {
    return std::to_string(v);
}

// A whole double within int64 range prints without a fraction, e.g. 3.0 as "3"; the 9.2e18 bound
// stays below INT64_MAX so the cast is defined. Others take to_chars' shortest round-trip form,
// e.g. 2.5 as "2.5"; a to_chars failure gives empty text.
std::string numberText(double v) {
    if (std::isfinite(v) && std::trunc(v) == v && std::fabs(v) < 9.2e18)
        return std::to_string(static_cast<std::int64_t>(v));
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    if (ec != std::errc()) return {};
    return std::string(buf, end);
}

/// Writes parts into a sink: Counter measures, Appender writes into the body.
struct Counter {
    std::size_t n = 0;
    void put(std::string_view s) { n += s.size(); }
    void put(ByteView b) { n += b.size(); }
    bool file(OwnedFile& f) {
        n += f.size;
        return true;
    }
    std::size_t mark() const { return n; }
    void rollback(std::size_t m) { n = m; }
};

// Appends to the body it refers to; the buffer is reserved beforehand from the Counter's total.
struct Appender {
    Bytes& body;
    void put(std::string_view s) { body.insert(body.end(), s.begin(), s.end()); }
    void put(ByteView b) { body.insert(body.end(), b.begin(), b.end()); }
    // Grows the body by the recorded size and fills it with pread at explicit offsets, so the
    // descriptor's file position plays no part; EINTR retries. A read of zero bytes before the
    // size is reached means the file shrank since open.
    bool file(OwnedFile& f) {
        std::size_t start = body.size();
        body.resize(start + f.size);
        std::size_t got = 0;
        while (got < f.size) {
            ssize_t r = ::pread(f.fd, body.data() + start + got, f.size - got, static_cast<off_t>(got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;  // read error or the file shrank: the part is dropped
            got += static_cast<std::size_t>(r);
        }
        return true;
    }
    std::size_t mark() const { return body.size(); }
    // Cuts the body back to a mark, dropping a partly written part with its zeroed file space.
    void rollback(std::size_t m) { body.resize(m); }
};

template <class Sink>
void textPart(Sink& s, std::string_view boundary, std::string_view name, std::string_view value) {
    s.put("--");
    s.put(boundary);
    s.put(CRLF);
    s.put("Content-Disposition: form-data; name=\"");
    s.put(name);
    s.put("\"\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n");
    s.put(value);
    s.put(CRLF);
}

// Same layout as textPart but with no type or transfer-encoding headers; used for JSON objects,
// raw bytes and non-file array elements.
template <class Sink>
void dataPart(Sink& s, std::string_view boundary, std::string_view name, ByteView data) {
    s.put("--");
    s.put(boundary);
    s.put(CRLF);
    s.put("Content-Disposition: form-data; name=\"");
    s.put(name);
    s.put("\"\r\n\r\n");
    s.put(data);
    s.put(CRLF);
}

template <class Sink>
void filePart(Sink& s, std::string_view boundary, std::string_view name, OwnedFile& f) {
    // The mark precedes the boundary, so a failed read removes the whole part, headers included,
    // and the body goes on as if the field had no part.
    auto mark = s.mark();
    s.put("--");
    s.put(boundary);
    s.put(CRLF);
    s.put("Content-Disposition: form-data; name=\"");
    s.put(name);
    s.put("\"; filename=\"");
    s.put(f.fileName);
    s.put("\"\r\nContent-Length: ");
    // Content-Length is the size found at open, which the read must fill in full.
    s.put(std::to_string(f.size));
    s.put("\r\nContent-Transfer-Encoding: binary\r\nContent-Type: application/octet-stream\r\n\r\n");
    if (!s.file(f)) {
        s.rollback(mark);
        return;
    }
    s.put(CRLF);
}

template <class Sink>
void writeField(Sink& s, std::string_view boundary, const FormField& field, OpenedFiles& files) {
    const std::string& name = field.name;
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            // Every string goes through files.open, even plain text, so both passes keep the same
            // count of entries.
            if constexpr (std::is_same_v<V, std::string>) {
                auto [check, f] = files.open(v);
                switch (check) {
                    case FileCheck::ok:
                        filePart(s, boundary, name, *f);
                        break;
                    case FileCheck::unreadable:
                    case FileCheck::tooLarge:
                        break;  // our own file, gone or not one we wrote: no part
                    default:
                        textPart(s, boundary, name, v);
                        break;
                }
            } else if constexpr (std::is_same_v<V, FormJsonObject>) {
                // JSON objects arrive as their pretty-printed text from fieldsFromJson.
                dataPart(s, boundary, name, asBytes(v.text));
            } else if constexpr (std::is_same_v<V, std::vector<std::string>>) {
                // Each element becomes its own part under the same name; unlike a single text
                // value, a non-file element goes as a data part with no text/plain type.
                for (const auto& element : v) {
                    auto [check, f] = files.open(element);
                    switch (check) {
                        case FileCheck::ok:
                            filePart(s, boundary, name, *f);
                            break;
                        case FileCheck::unreadable:
                        case FileCheck::tooLarge:
                            break;
                        default:
                            dataPart(s, boundary, name, asBytes(element));
                            break;
                    }
                }
            } else if constexpr (std::is_same_v<V, bool>) {
                textPart(s, boundary, name, v ? "true" : "false");
            } else if constexpr (std::is_same_v<V, std::int64_t> || std::is_same_v<V, double>) {
                textPart(s, boundary, name, numberText(v));
            } else if constexpr (std::is_same_v<V, Bytes>) {
                dataPart(s, boundary, name, ByteView(v));
            } else {
                // Any other alternative, such as the std::monostate fieldsFromJson gives to null
                // and to mixed arrays, sends an empty text part.
                textPart(s, boundary, name, "");
            }
        },
        field.value);
}

template <class Sink>
void writeAll(Sink& s, std::string_view boundary, const FormFields& fields, OpenedFiles& files) {
    // Rewinds so this pass meets the opened files from the first; with no fields the body is just
    // the closing "--" boundary line.
    files.rewind();
    for (const auto& field : fields) writeField(s, boundary, field, files);
    s.put("--");
    s.put(boundary);
    s.put("--\r\n");
}

}  // namespace

MultipartFormData::MultipartFormData(std::string boundry, UploadLimits limits)
    : boundary_(std::move(boundry)), limits_(limits) {}

// Adds onto whatever body_ already holds and returns it; on refusal body_ is unchanged and
// refusal_ names the reason, which the caller must check. refusal_ is cleared first so no reason
// carries over from an earlier call. The files stay open until `files` goes at return.
Bytes& MultipartFormData::getBodyData(const FormFields& parameters) {
    // Measure first so the buffer is allocated once (a growing buffer would
    // briefly hold the payload twice while it moves) and so the bounds are
    // checked before a single file byte is read.
    refusal_.reset();
    OpenedFiles files(limits_);
    Counter counter;
    writeAll(counter, boundary_, parameters, files);
    // The file check comes first, so a body with a too-large file reports that even when the total
    // is also over.
    if (files.anyTooLarge()) {
        refusal_ = "a file part is larger than the upload limit of " + std::to_string(limits_.maxFileSize) +
                   " bytes";
        return body_;
    }
    // Inclusive: a body of exactly maxBodySize bytes is built. Parts dropped as unreadable are not
    // counted.
    if (counter.n > limits_.maxBodySize) {
        refusal_ = "the upload body of " + std::to_string(counter.n) + " bytes is larger than the limit of " +
                   std::to_string(limits_.maxBodySize) + " bytes";
        return body_;
    }
    // Reserves for the existing bytes plus the count, so the Appender pass does not reallocate.
    body_.reserve(body_.size() + counter.n);
    Appender appender{body_};
    writeAll(appender, boundary_, parameters, files);
    return body_;
}

// ordered_json keeps the object's key order as the field order. Parsing does not throw: malformed
// text yields a discarded value. The error text is written only when a pointer is given.
std::optional<FormFields> MultipartFormData::fieldsFromJson(std::string_view jsonObject, std::string* error) {
    using ojson = nlohmann::ordered_json;
    ojson j = ojson::parse(jsonObject.begin(), jsonObject.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        if (error) *error = j.is_discarded() ? "body is not valid JSON" : "body is not a JSON object";
        return std::nullopt;
    }
    FormFields fields;
    fields.reserve(j.size());
    for (auto& [key, value] : j.items()) {
        FormField field{key, std::monostate{}};
        switch (value.type()) {
            case ojson::value_t::string:
                field.value = std::move(value.get_ref<std::string&>());
                break;
            case ojson::value_t::boolean:
                field.value = value.get<bool>();
                break;
            case ojson::value_t::number_integer:
                field.value = value.get<std::int64_t>();
                break;
            // Unsigned values above INT64_MAX become doubles and may lose their lowest digits,
            // e.g. 18446744073709551615 becomes 18446744073709551616.
            case ojson::value_t::number_unsigned: {
                auto u = value.get<std::uint64_t>();
                if (u <= static_cast<std::uint64_t>(INT64_MAX))
                    field.value = static_cast<std::int64_t>(u);
                else
                    field.value = static_cast<double>(u);
                break;
            }
            case ojson::value_t::number_float:
                field.value = value.get<double>();
                break;
            case ojson::value_t::object:
                // Indented by two blanks, with non-ASCII text kept as is and invalid UTF-8
                // replaced rather than thrown on.
                field.value = FormJsonObject{value.dump(2, ' ', false, ojson::error_handler_t::replace)};
                break;
            case ojson::value_t::array: {
                // An empty array passes all_of and becomes an empty list, which writes no part at
                // all; an array holding anything but texts stays monostate.
                bool allTexts =
                    std::all_of(value.begin(), value.end(), [](const ojson& e) { return e.is_string(); });
                if (allTexts) {
                    std::vector<std::string> texts;
                    texts.reserve(value.size());
                    for (auto& e : value) texts.push_back(std::move(e.get_ref<std::string&>()));
                    field.value = std::move(texts);
                }
                break;
            }
            // null stays monostate and is sent as an empty text part.
            default:
                break;
        }
        fields.push_back(std::move(field));
    }
    return fields;
}

// Stores the resolved path so matches compare against where the folder really is; a folder that
// cannot be resolved is ignored without notice, and a second registration adds nothing.
void MultipartFormData::addOwnedFileFolder(const std::string& folder) {
    auto real = canonical(folder);
    if (!real) return;
    std::lock_guard lock(ownedMutex());
    ownedFolders().insert(*real);
}

// Removes the resolved form, or the text as given when it no longer resolves, which then matches
// only if it equals the stored form.
void MultipartFormData::removeOwnedFileFolder(const std::string& folder) {
    auto real = canonical(folder);
    std::lock_guard lock(ownedMutex());
    ownedFolders().erase(real ? *real : folder);
}

}  // namespace kyrel
