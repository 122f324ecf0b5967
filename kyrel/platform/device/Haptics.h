#pragma once
// Haptic feedback. A desktop has no vibration motor, so every feedback is recorded: tests and
// hosts read what a screen played (Haptics::recorded()).
//
// Threads: any (screens play feedback from their analysis queues); guarded.

#include <vector>

namespace kyrel::platform {

enum class NotificationFeedbackType { success, warning, error };

/// What a screen uses to play a notification haptic.
class NotificationFeedbackGenerator {
  public:
    void prepare() {}
    void notificationOccurred(NotificationFeedbackType type);
};

class Haptics {
  public:
    /// Every feedback played so far, oldest first.
    static std::vector<NotificationFeedbackType> recorded();
    /// Test only: forgets what was played.
    static void resetForTesting();
};

}  // namespace kyrel::platform
