// CommandManager failure noting: how often a step was sent, and what is kept of a failure for
// the front ends: the step, where the update stood, and why.
#include "commandmanager.h"
#include "processtable.h"

#include <algorithm>

using namespace ProcessTable;

void CommandManager::countAttempt()
{
    const StepAttempt now{process, position.areaNumber, position.sectorIndex, position.blockIndex, 1};
    if (now.process == attempt.process && now.area == attempt.area && now.sector == attempt.sector &&
        now.block == attempt.block)
        ++attempt.count;
    else
        attempt = now;
}

void CommandManager::noteFailure(CommandId id)
{
    StepFailure noted;
    noted.command = id;
    noted.status = lastStatus;
    noted.reason = failureReason.value_or(lastStatus == kStatusTimedOut ? StepFailure::Reason::NoAnswer
                                                                        : StepFailure::Reason::Refused);
    // No answer may be the driver's doing: it refused the message, or a call of the search failed.
    if (!failureReason && (lastStatus == kStatusTimedOut || id == eCmd_PortSearch))
        connection.takeLinkFault(id, &noted);
    failureReason.reset();
    const bool polled = id == eCmd_PortSearch || id == eCmd_ModelName;
    noted.attempts = polled ? std::max(replies.pollRequests(), 1) : attempt.count;
    const Args args = process >= 0 && process < kProcessIdCount ? kProcessRules[process].args : Args::None;
    const bool inArea = task == eTask_Update && position.areaNumber > 0 && !polled &&
                        id != eCmd_VersionNumber && id != eCmd_CompoundMetaDataTransmit;
    if (inArea) {
        noted.areaIndex = position.areaNumber - 1;
        if (args == Args::AreaSector || args == Args::AreaSectorBlock || id == eCmd_UpdateAreaStatus)
            noted.sector = position.sectorIndex;
        if (args == Args::AreaSectorBlock)
            noted.block = position.blockIndex;
    }
    if (id == eCmd_UpdateAreaStatus)
        noted.attempts = position.areaStatusAttempts();
    failure = noted;
}
