/*
 * Builds the `execution` command group: one parent command with aliases and the long help text,
 * and three subcommands registered by name, aliases and a factory lambda. Each lambda holds its
 * own copy of the Env, so a subcommand built from it does not depend on the caller's Env still
 * existing.
 */
#include "cli/cmd/commands/execution/execution.hpp"

#include "cli/cmd/commands/execution/internal.hpp"

namespace zelkora::commands::execution {

namespace {

// Long help for the group, assigned to the parent command only; the subcommands set their own Long
// and Example text.
constexpr const char* kLong = R"(View and monitor job executions on edge nodes.

WHAT IS AN EXECUTION?
  An execution represents a job running on a specific node. Each execution:
  • Is a unique combination of job ID, node ID and job version
  • Holds an immutable snapshot of the job specification
  • Tracks both the desired state (control plane intent) and the observed state
    (actual node state)
  • Has its history kept per job-node pair

EXECUTION STATE MODEL:
  Desired states (what the control plane wants):
  • pending: Should be scheduled
  • running: Should be running
  • stopped: Should be stopped

  Observed states (what the node reports):
  • pending: Scheduled but not started
  • starting: Being initialized
  • validating: Running but not yet validated
  • running: Actively executing
  • degraded: Error occurred, will retry (non-terminal)
  • completed: Successfully completed
  • failed: Failed to run
  • stopping: In process of stopping
  • stopped: Terminated

UNDERSTANDING THE HIERARCHY:
  • Job: The pipeline definition (written in YAML)
  • Evaluation: The scheduler's decision which nodes to assign
  • Execution: The running instance, one per job-node pair

  Example: the job "log-processor" matches three nodes:
    Job: log-processor
    └── Evaluation: assigns 3 nodes
        ├── Execution on edge-1 (running)
        ├── Execution on edge-2 (running)
        └── Execution on edge-3 (failed)

MONITORING PATTERNS:
  # List all executions
  zelkora-cli execution list

  # Filter by job
  zelkora-cli execution list --job-id <job-id>

  # Filter by state
  zelkora-cli execution list --state failed

  # View execution details (both desired and observed states)
  zelkora-cli execution describe <execution-id>

  # Track the history of an execution
  zelkora-cli execution history <execution-id>

COMMON TROUBLESHOOTING:
  # Find failed executions
  zelkora-cli execution list --state failed

  # Check the details of one failure
  zelkora-cli execution describe <execution-id>

  # See which nodes a job runs on
  zelkora-cli job executions <job-id>

  # See what runs on a node
  zelkora-cli node executions <node-id>)";

}  // namespace

// Returns an owned parent command; `env` is copied into each of the three factory captures by
// value.
std::unique_ptr<command::Command> NewExecutionCommand(const Env& env) {
    auto cmd = std::make_unique<command::Command>("execution", "Manage executions");
    // Either alias reaches the same group as "execution".
    cmd->Aliases = {"exec", "executions"};
    cmd->Long = kLong;
    // Only `list` gets a short alias ("ls"); `describe` and `history` are reachable by their full
    // names alone.
    cmd->AddCommand("list", {"ls"}, [env] { return newListCommand(env); });
    cmd->AddCommand("describe", {}, [env] { return newDescribeCommand(env); });
    cmd->AddCommand("history", {}, [env] { return newHistoryCommand(env); });
    return cmd;
}

}  // namespace zelkora::commands::execution
