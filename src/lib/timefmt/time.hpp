#pragma once

// A point in time that keeps the zone offset it was read with. It is never converted to local
// time: formatting always uses the time's own offset.
//
// The instant is held as whole seconds since 1970 plus nanoseconds, both wide enough for any
// year from 0 to 9999 (the zero time is 0001-01-01T00:00:00Z).

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/errors/errors.hpp"

namespace zelkora::timefmt {

// The broken-down form of a time in its own offset.
struct Civil {
    int64_t year = 1;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int nanosecond = 0;
};

class Time {
public:
    // The zero time, 0001-01-01T00:00:00Z.
    constexpr Time() = default;

    // The instant `sec` seconds and `nsec` nanoseconds after 1970-01-01T00:00:00Z (nsec may be
    // outside [0, 1e9); it is carried into the seconds), shown at `offset` seconds east of UTC.
    static Time FromUnix(int64_t sec, int64_t nsec = 0, int32_t offset = 0);
    static Time FromUnixNano(int64_t ns, int32_t offset = 0) { return FromUnix(0, ns, offset); }
    // A civil time at the given offset. Fields outside their ranges carry over (hour 24 is
    // the next day's midnight); months outside 1..12 carry into the year.
    static Time FromCivil(const Civil& c, int32_t offset = 0);
    // The current time, in UTC.
    static Time Now();

    // The zero time is one instant, whatever the offset.
    bool IsZero() const { return sec_ == kZeroUnix && nsec_ == 0; }
    int64_t Unix() const { return sec_; }
    int32_t Nanosecond() const { return nsec_; }
    int32_t Offset() const { return offset_; }
    // Nanoseconds since 1970, saturated at the ends of the 64-bit range.
    int64_t UnixNano() const;
    Civil civil() const;

    // The same instant shown at another offset.
    Time In(int32_t offset) const {
        Time t = *this;
        t.offset_ = offset;
        return t;
    }
    Time UTC() const { return In(0); }
    Time Add(int64_t ns) const;
    // t - u in nanoseconds, saturated at the ends of the 64-bit range.
    int64_t Sub(const Time& u) const;

    // Comparisons of instants (offsets play no part).
    bool Equal(const Time& u) const { return sec_ == u.sec_ && nsec_ == u.nsec_; }
    bool Before(const Time& u) const {
        return sec_ < u.sec_ || (sec_ == u.sec_ && nsec_ < u.nsec_);
    }
    bool After(const Time& u) const { return u.Before(*this); }

    // Same instant and same offset.
    friend bool operator==(const Time&, const Time&) = default;

private:
    static constexpr int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z
    int64_t sec_ = kZeroUnix;
    int32_t nsec_ = 0;
    int32_t offset_ = 0;
};

// RFC 3339 text: "2006-01-02T15:04:05Z" or with an offset "+07:00"; a fraction of a second of
// any length is read (digits beyond the ninth are dropped).
errors::Result<Time> ParseRFC3339(std::string_view s);
// RFC 3339 text in the time's own offset: the fraction only when not zero, without trailing
// zeros; offset 0 as "Z".
std::string FormatRFC3339(const Time& t);
// The same text appended to `out`.
void AppendRFC3339(std::string& out, const Time& t);
// The same in whole seconds: the fraction is dropped, not rounded (titled sections).
std::string FormatRFC3339Seconds(const Time& t);
// "2006-01-02 15:04:05" in the time's own offset.
std::string FormatTable(const Time& t);
// "15:04:05" in the time's own offset.
std::string FormatClock(const Time& t);

}  // namespace zelkora::timefmt
