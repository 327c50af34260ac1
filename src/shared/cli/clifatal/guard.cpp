/*
 * Turns an exception that nothing caught into a coded internal-error report and a status-1 exit.
 * CurrentException builds the error from whatever exception is being handled.
 * ReportCurrentException writes that error and exits. InstallTerminateHandler sends std::terminate
 * down the same path through onTerminate.
 */
#include "shared/cli/clifatal/guard.hpp"

#include <cxxabi.h>

#include <exception>
#include <string>
#include <typeinfo>

#include "shared/cli/clifatal/fatal.hpp"
#include "shared/printer/printer.hpp"

namespace zelkora::clifatal {

namespace {

[[noreturn]] void onTerminate() {
    ReportCurrentException(outstream::Stderr());
}

}  // namespace

errors::ErrorPtr CurrentException() {
    std::exception_ptr current = std::current_exception();
    if (!current) return errors::Internalf("terminated unexpectedly");
    std::string what = "an exception of unknown type";
    try {
        // Rethrowing is the only way to read an exception_ptr's text; an exception not derived
        // from std::exception keeps the "unknown type" wording.
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    auto err = errors::Internalf("unexpected exception: {}", what);
    // The type comes from the ABI even when the exception is not a std::exception, so a thrown 42
    // still gets "int" as its detail.
    if (const std::type_info* type = abi::__cxa_current_exception_type()) {
        err->WithDetail("exception_type", printer::detail::TypeName(*type));
    }
    return err;
}

void ReportCurrentException(outstream::Writer& errStream) {
    // Building or writing the report may itself throw (no memory left): the status stays 1.
    try {
        WriteReport(errStream, CurrentException());
    } catch (...) {
    }
    outstream::Exit(1);
}

void InstallTerminateHandler() {
    std::set_terminate(onTerminate);
}

}  // namespace zelkora::clifatal
