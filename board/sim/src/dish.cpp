#include "board_sim/dish.h"

#include <algorithm>
#include <cmath>

#include "platform/clock.h"

namespace board_sim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kEarthRadiusKm = 6378.0;
constexpr double kOrbitRadiusKm = 42164.2;

double Radians(double degrees) { return degrees * kPi / 180.0; }

int64_t NowMs(const platform::Clock& clock) { return clock.Now().time_since_epoch().count(); }

}  // namespace

double PolarMountAngle(double satellite_longitude, double site_longitude, double site_latitude) {
    double delta = satellite_longitude - site_longitude;
    while (delta > 180) delta -= 360;
    while (delta < -180) delta += 360;
    // The polar axis is parallel to the Earth's: the turn about it is the angle, in the equatorial
    // plane, between the site's meridian and the line from the axis to the satellite.
    const double d = Radians(delta);
    const double hour_angle =
        std::atan2(kOrbitRadiusKm * std::sin(d),
                   kOrbitRadiusKm * std::cos(d) - kEarthRadiusKm * std::cos(Radians(site_latitude)));
    const double degrees = hour_angle * 180.0 / kPi;
    // West positive in the north; the goto-angle command mirrors it in the south.
    return site_latitude >= 0 ? -degrees : degrees;
}

Dish::Dish(platform::Clock& clock, double speed_deg_per_s)
    : clock_(clock), speed_(speed_deg_per_s > 0 ? speed_deg_per_s : 1.5) {
    updated_ms_ = NowMs(clock_);
}

void Dish::UpdateLocked() const {
    const int64_t now = NowMs(clock_);
    const double elapsed_s = double(now - updated_ms_) / 1000.0;
    updated_ms_ = now;
    if (!target_ || elapsed_s <= 0) return;
    const double step = speed_ * elapsed_s;
    const double remaining = *target_ - angle_;
    if (std::fabs(remaining) <= step) {
        angle_ = *target_;
        target_.reset();
    } else {
        angle_ += remaining > 0 ? step : -step;
    }
}

double Dish::ClampLocked(double angle) const {
    angle = std::clamp(angle, -kMechanicalLimit, kMechanicalLimit);
    if (limits_enabled_) {
        if (east_limit_ && angle < *east_limit_) angle = *east_limit_;
        if (west_limit_ && angle > *west_limit_) angle = *west_limit_;
    }
    return angle;
}

bool Dish::Execute(const std::vector<uint8_t>& command) {
    if (command.empty()) return false;
    std::lock_guard lock(mutex_);
    UpdateLocked();
    const uint8_t cmd = command[0];
    const bool has_arg = command.size() >= 2;
    const uint8_t arg = has_arg ? command[1] : 0;
    switch (cmd) {
        case 0x60:  // halt
            target_.reset();
            return true;
        case 0x63:  // limits off
            limits_enabled_ = false;
            return true;
        case 0x66:  // east limit here
            east_limit_ = angle_;
            limits_enabled_ = true;
            return true;
        case 0x67:  // west limit here
            west_limit_ = angle_;
            limits_enabled_ = true;
            return true;
        case 0x68:  // drive east
        case 0x69: {  // drive west
            if (!has_arg) return false;
            const double direction = cmd == 0x69 ? 1.0 : -1.0;
            double distance;
            if (arg == 0) {
                distance = 2 * kMechanicalLimit;  // until halted or at a limit
            } else if (arg < 0x80) {
                distance = speed_ * arg;  // seconds of running
            } else {
                distance = (256 - arg) / 8.0;  // steps of 1/8 degree
            }
            target_ = ClampLocked(angle_ + direction * distance);
            return true;
        }
        case 0x6A:  // store position n
            if (!has_arg || arg == 0) return false;
            stored_[arg] = angle_;
            return true;
        case 0x6B:  // go to position n (0: the reference)
            if (!has_arg) return false;
            if (arg == 0) {
                target_ = ClampLocked(0.0);
                return true;
            }
            if (!stored_[arg]) return false;
            target_ = ClampLocked(*stored_[arg]);
            return true;
        case 0x6E: {  // go to angle
            if (command.size() < 3) return false;
            const uint8_t hh = command[1], ll = command[2];
            const int sign_nibble = hh >> 4;
            if (sign_nibble != 0xD && sign_nibble != 0xE) return false;
            const double whole = double((hh & 0x0F) << 4 | ll >> 4);
            const double angle = whole + (ll & 0x0F) / 16.0;
            target_ = ClampLocked(sign_nibble == 0xD ? angle : -angle);
            return true;
        }
        case 0x6F:  // recalculate stored positions: nothing stored moves in this model
            return true;
        default:
            return false;
    }
}

double Dish::Angle() const {
    std::lock_guard lock(mutex_);
    UpdateLocked();
    return angle_;
}

bool Dish::Moving() const {
    std::lock_guard lock(mutex_);
    UpdateLocked();
    return target_.has_value();
}

std::optional<double> Dish::Target() const {
    std::lock_guard lock(mutex_);
    UpdateLocked();
    return target_;
}

std::optional<double> Dish::EastLimit() const {
    std::lock_guard lock(mutex_);
    return east_limit_;
}

std::optional<double> Dish::WestLimit() const {
    std::lock_guard lock(mutex_);
    return west_limit_;
}

bool Dish::LimitsEnabled() const {
    std::lock_guard lock(mutex_);
    return limits_enabled_;
}

void Dish::SetAngle(double angle) {
    std::lock_guard lock(mutex_);
    UpdateLocked();
    angle_ = std::clamp(angle, -kMechanicalLimit, kMechanicalLimit);
    target_.reset();
}

}  // namespace board_sim
