#pragma once

#include "lib/app_context.hpp"
#include "lib/command_table.hpp"

namespace vellaris {

/// Where a host hands every call from a page: the back end behind it.
class CommandPort {
public:
    virtual ~CommandPort() = default;

    /// Answers `invocation.reply` exactly once, now or later, from any thread:
    /// "plugin:" calls through the host services, other names through the
    /// command table, and any other name "Command {name} not found".
    virtual void call(Invocation invocation) = 0;

    /// The state, runtime, events and data folder that the commands share.
    virtual AppContext& app() = 0;

    /// Ends the transfers that wait on a reader (HTTP bodies), so that the
    /// runtime can go idle at exit.
    virtual void stop_transfers() = 0;
};

}  // namespace vellaris
