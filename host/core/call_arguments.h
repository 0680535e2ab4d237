// A service call's arguments as a firmware engineer reads them: which
// variable, which PPI or protocol, which event and TPL.
#pragma once

#include "host/cpu/service_stubs.h"
#include "host/trace/trace.h"

namespace board::core {

// Adds what the call asked for to the event that records it; called as the
// call returns, so that sizes and handles it wrote back are known.
void DescribeCall(cpu::ServiceCall& call, trace::Event& event);

}  // namespace board::core
