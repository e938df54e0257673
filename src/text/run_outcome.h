#pragma once

// How a harvest ended, as the collection run returns it and a harvest store records it.

namespace qelvanto {

// How a harvest ended.
enum class RunOutcome {
    kFinished,  // a page arrived whole and held no record: the end entry was written
    kFailed,    // a page could not be fetched or read whole: the failure entry was written
    kStopped,   // the calling thread's work was cancelled: nothing more was written
};

}  // namespace qelvanto
