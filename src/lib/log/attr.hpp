#pragma once

// Levels and key-value attributes of structured log records.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"

namespace zelkora::log {

// Levels are signed integers; values between the named ones are allowed.
enum class Level : int { Trace = -8, Debug = -4, Info = 0, Warn = 4, Error = 8 };

// "TRACE" .. "ERROR" for the five named levels.
const std::map<Level, std::string>& LevelNames();

// The level as text: the name of the nearest named level at or below it among DEBUG, INFO,
// WARN and ERROR, with the distance when not zero ("INFO", "WARN+2", "DEBUG-4").
std::string LevelString(Level l);

using Clock = std::chrono::system_clock;

struct Attr;

// An attribute value. Errors stay errors until a writing handler renders them: a coded error
// as the group of its log value, any other as its text.
struct Value {
    enum class Kind { Empty, String, Int, Uint, Float, Bool, Time, Level, Error, Group };
    Kind kind = Kind::Empty;
    std::string str;
    int64_t i = 0;
    uint64_t u = 0;
    double f = 0;
    bool b = false;
    Clock::time_point time{};
    log::Level level = log::Level::Info;
    errors::Err err;
    std::vector<Attr> group;

    static Value OfString(std::string v);
    static Value OfInt(int64_t v);
    static Value OfUint(uint64_t v);
    static Value OfFloat(double v);
    static Value OfBool(bool v);
    static Value OfTime(Clock::time_point v);
    static Value OfLevel(log::Level v);
    static Value OfError(errors::Err v);
    static Value OfGroup(std::vector<Attr> v);

    // A value without colour or quoting: numbers in decimal, times in RFC 3339 with
    // milliseconds, errors as their text ("<nil>" for a null error), groups as "[k=v k=v]".
    std::string Text() const;
};

struct Attr {
    std::string key;
    Value value;
};

Attr String(std::string key, std::string v);
Attr Int(std::string key, int64_t v);
Attr Uint(std::string key, uint64_t v);
Attr Float(std::string key, double v);
Attr Bool(std::string key, bool v);
Attr Time(std::string key, Clock::time_point v);
Attr Error(std::string key, errors::Err v);
Attr Group(std::string key, std::vector<Attr> members);

// A coded error's log value as attributes; a non-coded error as its text; null as "<nil>".
Value Resolve(const Value& v);

}  // namespace zelkora::log
