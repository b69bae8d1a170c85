// What the engine knew when it last reported a failure.
#pragma once

#include "commandids.h"

#include <cstdint>

// The step, where the update stood, and why, so that a front end can tell a user or support
// more than "Update failed".
struct StepFailure
{
    enum class Reason
    {
        NoAnswer,           // time-out, lost answer, or a device that was not found
        Refused,            // the device answered with a non-zero status
        ConfirmedFirst,     // the update-mode entry was confirmed before the model name came
        OldFirmwareRunning, // after the restart the device reports other versions
        NoData,             // the update data holds nothing to send for this step
        DriverRefused,      // the driver refused to send the step's message (hresult)
        DriverCallFailed,   // a call into the driver failed (driverCall, hresult)
        NotSent,            // the message could not be handed to the driver: no port was open
    };
    CommandId command = eCmd_None;
    int areaIndex = -1; // 0-based index in the update data; -1 where no area applies
    int sector = -1;    // 0-based within the area; -1 where no sector applies
    int block = -1;     // 0-based within the sector; -1 where no block applies
    int attempts = 0;   // how often the step was sent
    Reason reason = Reason::NoAnswer;
    unsigned char status = 0;         // the device's status byte when it refused
    std::uint32_t hresult = 0;        // the driver's answer, for DriverRefused and DriverCallFailed
    const char* driverCall = nullptr; // the driver call that failed (static text), for DriverCallFailed
};
