#pragma once
// The nib localisation key of labels, buttons and bar items. Reading it always gives no
// value; setting a key blanks the element's text (no lookup of the key takes place) and
// setting no value clears the text.

#include <optional>
#include <string>

namespace kyrel::platform {

class XibLocalizable {
  public:
    std::optional<std::string> xibLocKey() const { return std::nullopt; }
    void setXibLocKey(const std::optional<std::string>& key) {
        setLocalizedText(key ? std::optional<std::string>(std::string()) : std::nullopt);
    }

  protected:
    ~XibLocalizable() = default;
    /// The element's text: a label's text, a button's normal-state title, a bar item's title.
    virtual void setLocalizedText(std::optional<std::string> text) = 0;
};

}  // namespace kyrel::platform
