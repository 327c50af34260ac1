/*
 * Implements `job validate`: it reads a spec, runs the client-side check, and then, unless
 * --offline is set, sends the spec to the orchestrator as a dry-run PutJob. A failure that came
 * without an answer is treated as a connection problem: a warning is printed and only output
 * errors are returned. A rejection prints the coded message, its details and its hint, and returns
 * a ValidationError. isConnectionError decides between these two paths, using the network error's
 * operation and errno first, then the error's details and text.
 */
#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "cli/cmd/commands/job/internal.hpp"
#include "lib/net/error.hpp"

namespace zelkora::commands::job {

namespace {

// The failure translation records the text of a transport failure, which names the request's
// URL (`Put "http://host/api/v1/jobs": dial tcp ...`), under "root_error" beside the URL
// itself. An error answer of the orchestrator carries the details that it was sent with.
bool isTransportFailure(const errors::Error& e) {
    auto root = e.details.find("root_error");
    auto url = e.details.find("url");
    if (root == e.details.end() || url == e.details.end()) return false;
    const std::string& text = root->second;
    std::size_t at = text.find(" \"" + url->second + "\": ");
    return at != std::string::npos && at > 0 && text.find(' ') == at;
}

// True when the failure came without an answer from the orchestrator: an answer, even one
// whose message mentions a refused connection, is a rejection.
bool cameWithoutAnswer(const Err& err) {
    // When a coded error is present, its details alone decide; the network error is consulted only
    // when there is no coded error.
    if (auto coded = errors::FindCoded(err)) return isTransportFailure(*coded);
    const net::NetError* n = net::FindNetError(err);
    // With no network error at all, the failure counts as unanswered, and the text fragments
    // decide.
    return !n || !n->ResponseArrived();
}

bool hasConnectionFragment(const Err& err) {
    std::string text = errors::Text(err);
    // Lowercasing makes the fragment match case-insensitive; passing each byte as unsigned char
    // keeps tolower defined for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    constexpr std::array<std::string_view, 6> fragments = {
        "connection refused", "connection reset",       "connection timeout",
        "no such host",       "network is unreachable", "i/o timeout",
    };
    return std::any_of(fragments.begin(), fragments.end(),
                       [&](std::string_view f) { return text.find(f) != std::string::npos; });
}

}  // namespace

bool isConnectionError(const Err& err) {
    // A null Err is success and never a connection error.
    if (!err) return false;
    if (const net::NetError* n = net::FindNetError(err)) {
        // These operations count as connection failures on their own, whether or not a response
        // arrived.
        if (n->op == "dial" || n->op == "read" || n->op == "write") return true;
        // connection refused, reset by peer, timed out (Linux numbers)
        if (n->sys_errno == 111 || n->sys_errno == 104 || n->sys_errno == 110) return true;
    }
    // Both tests must hold: an answered error whose message says "connection refused" fails the
    // first one and is reported as a rejection.
    return cameWithoutAnswer(err) && hasConnectionFragment(err);
}

void printValidationErrors(Output& out, const Err& err) {
    auto coded = errors::FindCoded(err);
    if (!coded) {
        out.printf("Error: {}\n", errors::Text(err));
        return;
    }
    out.printf("Error: {}\n", coded->Message);
    if (!coded->details.empty()) {
        out.line("\nDetails:");
        for (const auto& [key, value] : coded->details) {
            // Keys starting with an underscore are never printed.
            if (key.starts_with("_")) continue;
            out.printf("  {}: {}\n", key, value);
        }
    }
    if (!coded->Hint.empty()) out.printf("\nHint: {}\n", coded->Hint);
}

void printConnectionWarning(Output& out) {
    out.line("\nClient-side validation passed, but server-side validation was skipped.");
    out.line("\nPossible reasons:");
    out.line("  • Server is not running");
    out.line("  • Network connection unavailable");
    out.line("  • Incorrect server address configured");
    out.line("\nRecommendations:");
    out.line("  • Use --offline flag to explicitly skip server validation");
    out.line("  • Verify server is running and accessible");
    out.line("  • Run 'zelkora-cli job deploy --dry-run' when server is available");
}

std::unique_ptr<command::Command> newValidateCommand(const Env& env) {
    auto cfg = std::make_shared<validateConfig>();
    auto cmd = std::make_unique<command::Command>("validate FILE", "Validate a job specification");
    cmd->Long =
        "Validate job specification syntax and structure.\n\nBy default, performs both "
        "client-side and server-side validation.\nClient-side validation checks syntax and "
        "structure (works offline).\nServer-side validation performs comprehensive checks "
        "against the cluster.\n\nUse --offline to skip server-side validation (useful for CI or "
        "when server is unavailable).";
    cmd->Example = R"(  # Validate a job file
  zelkora-cli job validate my-job.yaml

  # Validate a specification read from standard input
  cat my-job.yaml | zelkora-cli job validate -

  # Validate without contacting the server
  zelkora-cli job validate my-job.yaml --offline)";
    cmd->Args = command::ExactArgs(1);
    cmd->Flags().BoolVar(&cfg->Offline, "offline", "", false,
                         "Skip server-side validation (client-side only)");
    cmd->Run = [cfg, env](command::Command& c, const std::vector<std::string>& args) {
        return runValidate(c, env, args[0], *cfg);
    };
    return cmd;
}

Err runValidate(command::Command& cmd, const Env& env, const std::string& file,
                const validateConfig& cfg) {
    auto spec = readJobSpec(cmd.Context(), env, file, ParseFailure::InDetails);
    if (!spec) return spec.error();

    Output out(env);
    if (Err check = spec->ValidateSubmission()) {
        out.line("✗ Client-side validation failed");
        printValidationErrors(out, check);
        // The report is printed first; the returned error keeps the check as its cause and carries
        // the ValidationError code.
        return errors::Wrap(check, "job specification is invalid")
            ->WithCode(errors::code::ValidationError);
    }
    out.line("✓ Client-side validation passed");

    if (cfg.Offline) {
        out.line("\nNote: Server-side validation skipped (--offline mode)");
        out.line("Run without --offline to perform full validation against the server");
        // Only the output's own error is returned, so skipping the server check still ends in
        // success unless printing failed.
        return out.err();
    }

    auto client = getClient(env, cmd);
    // A client that cannot be built is treated as an unreachable server, not as a failure; the
    // client-side pass stands.
    if (!client) {
        out.line("⚠ Could not connect to server");
        printConnectionWarning(out);
        return out.err();
    }

    api::PutJobRequest req;
    req.Spec = *spec;
    // DryRun asks the orchestrator to check the spec without deploying it.
    req.DryRun = true;
    auto resp = (*client)->PutJob(cmd.Context(), req);
    if (!resp) {
        // A lost connection ends the same way as a missing client: the warning is printed and no
        // validation error is returned.
        if (isConnectionError(resp.error())) {
            out.line("⚠ Server connection lost during validation");
            printConnectionWarning(out);
            return out.err();
        }
        out.line("✗ Server-side validation failed");
        printValidationErrors(out, resp.error());
        return errors::Wrap(resp.error(), "server-side validation failed")
            ->WithCode(errors::code::ValidationError);
    }

    out.line("✓ Server-side validation passed");
    out.print("\n✓ Job specification is valid and ready to deploy\n");
    out.print("\nNext steps:\n");
    out.printf("  zelkora-cli job deploy {}\n", file);
    return out.err();
}

}  // namespace zelkora::commands::job
