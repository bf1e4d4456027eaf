#pragma once
// The adapter state the receive path and the requests share; guarded by the adapter's channel
// lock.

#include "channel_table.h"
#include "nelvaro/adapter.h"
#include "pid_stat_table.h"

namespace nelvaro::detail {

struct ReceiveContext {
    ChannelTable channels;
    PidStatTable slots;
    AdapterSettings settings;
    AdapterStatistics counters;
};

}  // namespace nelvaro::detail
