#pragma once
// The rotation answer of a navigation stack: its visible screen decides.

#include <functional>

namespace kyrel::platform {

class NavigationController {
  public:
    /// The visible screen's rotation answer; an empty function means no visible screen.
    void setVisibleShouldAutorotate(std::function<bool()> answer) { visible_ = std::move(answer); }

    /// The visible screen's answer, or true when there is none.
    bool shouldAutorotate() const { return visible_ ? visible_() : true; }

  private:
    std::function<bool()> visible_;
};

}  // namespace kyrel::platform
