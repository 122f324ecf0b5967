#pragma once
// The device's location. A desktop has no positioning of its own: the host passes the value it
// has (or none), and the steps attach it to their uploads.
//
// Threads: any; guarded.

#include <cmath>
#include <optional>

namespace kyrel::platform {

struct LocationCoordinate {
    double latitude = 0;
    double longitude = 0;
    /// Finite, latitude within ±90 and longitude within ±180.
    bool isValid() const {
        return std::isfinite(latitude) && std::isfinite(longitude) && std::abs(latitude) <= 90 &&
               std::abs(longitude) <= 180;
    }
    bool operator==(const LocationCoordinate&) const = default;
};

/// One location value as the host's positioning gives it, attached to uploads: the coordinate,
/// the altitude in metres, the horizontal accuracy in metres and the speed in metres per second.
struct CLLocation {
    LocationCoordinate coordinate;
    double altitude = 0;
    double horizontalAccuracy = 0;
    double speed = 0;
    bool operator==(const CLLocation&) const = default;
};

class Location {
  public:
    /// The host's value; an invalid coordinate is refused (false) and the old value kept.
    static bool setCurrent(std::optional<LocationCoordinate> coordinate);
    static std::optional<LocationCoordinate> current();
};

}  // namespace kyrel::platform
