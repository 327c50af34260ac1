#pragma once

// Helpers shared by the printer tests.

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "lib/errors/errors.hpp"
#include "lib/outstream/outstream.hpp"
#include "shared/printer/styler.hpp"

namespace zelkora::printer::testing {

// Sets (or unsets, for nullopt) an environment variable for one scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// Forces the process-wide colour switch for one scope.
class ScopedColor {
  public:
    explicit ScopedColor(bool on) : old_(ColorEnabled()) { SetColorEnabled(on); }
    ~ScopedColor() { SetColorEnabled(old_); }

  private:
    bool old_;
};

// A memory writer whose writes fail once `okWrites` writes have succeeded.
class FailingWriter final : public outstream::Writer {
  public:
    explicit FailingWriter(int okWrites) : left_(okWrites) {}
    errors::Err write(std::string_view data) override {
        if (left_-- <= 0) return errors::Plain("write /dev/stderr: broken pipe");
        text_.append(data);
        return nullptr;
    }
    const std::string& str() const { return text_; }

  private:
    int left_;
    std::string text_;
};

}  // namespace zelkora::printer::testing
