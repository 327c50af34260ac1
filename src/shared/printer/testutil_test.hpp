#pragma once

// Helpers shared by the printer tests.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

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

// A pseudo terminal standing in for the user's terminal. Raw mode, so the text arrives as
// written (no "\r\n" for "\n"); a reader drains it while the test writes.
class Pty {
public:
    Pty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
        if (slave_ < 0) return;
        termios t{};
        if (::tcgetattr(slave_, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(slave_, TCSANOW, &t);
        }
        reader_ = std::thread([this] {
            char buf[4096];
            ssize_t n;
            while ((n = ::read(master_, buf, sizeof buf)) > 0) {
                text_.append(buf, static_cast<std::size_t>(n));
            }
        });
    }
    ~Pty() {
        (void)Drain();
        if (master_ >= 0) ::close(master_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // The terminal's descriptor; -1 when none could be opened.
    int fd() const { return slave_; }
    // Hangs up and returns everything written to the terminal.
    std::string Drain() {
        if (slave_ >= 0) ::close(slave_);
        slave_ = -1;
        if (reader_.joinable()) reader_.join();
        return text_;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::thread reader_;
    std::string text_;
};

}  // namespace zelkora::printer::testing
