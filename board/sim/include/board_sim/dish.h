#pragma once
// A motorised polar-mount dish driven by DiSEqC 1.2 positioner commands. Its angle is about the
// polar axis, west positive (in the southern hemisphere mirrored, as the goto-angle command
// counts it); it turns at a fixed speed measured on the card's clock.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {
class Clock;
}

namespace board_sim {

// The angle a polar mount at (site longitude, latitude) turns about its axis to point at a
// geostationary satellite at `satellite_longitude`: the hour angle of the satellite seen from the
// site, signed as the goto-angle command counts it. Degrees.
double PolarMountAngle(double satellite_longitude, double site_longitude, double site_latitude);

class Dish {
public:
    static constexpr double kMechanicalLimit = 80.0;
    static constexpr int kStoredPositions = 256;

    Dish(platform::Clock& clock, double speed_deg_per_s);

    // Executes a positioner command (the bytes after framing and address). False when the
    // command is not one the positioner knows or its bytes are short.
    bool Execute(const std::vector<uint8_t>& command);

    double Angle() const;          // where the dish points now
    bool Moving() const;
    std::optional<double> Target() const;
    std::optional<double> EastLimit() const;
    std::optional<double> WestLimit() const;
    bool LimitsEnabled() const;
    void SetAngle(double angle);  // places the dish (set-up, tests)

private:
    void UpdateLocked() const;
    double ClampLocked(double angle) const;

    platform::Clock& clock_;
    double speed_;
    mutable std::mutex mutex_;
    mutable double angle_ = 0;
    mutable int64_t updated_ms_ = 0;
    mutable std::optional<double> target_;
    std::optional<double> east_limit_, west_limit_;
    bool limits_enabled_ = true;
    std::array<std::optional<double>, kStoredPositions> stored_{};
};

}  // namespace board_sim
