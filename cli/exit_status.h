// korrin-cli's exit statuses. When several apply, the highest is returned.
#pragma once

enum ExitStatus {
    kDone = 0,
    kRefused = 1,          // the unit's model has no such function
    kBadUsage = 2,
    kConnectionFailed = 3, // failed, broke or timed out
    kWrongReply = 4,       // a reply failed the checks or reported other than was asked
    kOutputLost = 5,       // standard output could not be written
    kInterrupted = 130,    // SIGINT or SIGTERM
};
