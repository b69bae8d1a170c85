// Counts kept by the COM task memory stand-in, so that tests can tell who freed a block the
// host handed to the driver, and whether anything was freed twice or never.
#pragma once

struct TaskMemoryCounts
{
    unsigned long allocations = 0; // CoTaskMemAlloc calls that returned a block
    unsigned long frees = 0;       // CoTaskMemFree calls on a live block
    unsigned long strayFrees = 0;  // CoTaskMemFree on a block that is not live: freed twice or never ours
};

// A snapshot, consistent across the three counts. Compare two of them around a case.
TaskMemoryCounts taskMemoryCounts();
