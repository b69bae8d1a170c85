// The engine's identifiers and records: its processes and tasks, the reply event and the
// device's version entries. The device commands themselves are protocol vocabulary (commandid.h).
#pragma once

#include "commandid.h"

#include <QEvent>
#include <QString>

enum ProcessId : int
{
    eProcess_None = 0,
    eProcess_UpdateModeEntryRequest = 1,
    eProcess_PortSearch = 2,
    eProcess_ModelNameRequest = 3,
    eProcess_VersionNumberRequest = 4,
    eProcess_MetaDataTransmit = 5,
    eProcess_UpdateAreaSettingRequest = 6,
    eProcess_UpdateDataTransmit = 7,
    eProcess_UpdateAreaStatus = 8,
    eProcess_SectorEraseAndUpdateRequest = 9,
    eProcess_ChecksumNotify = 10,
    eProcess_RestartRequest = 11,
    eProcess_CompoundMetaDataTransmit = 12,
    eProcess_SectorEraseRequest = 13,
    eProcess_SectorUpdateRequest = 14,
};
constexpr int kProcessIdCount = 15;

enum TaskId : int
{
    eTask_Check = 0,
    eTask_Update = 1,
    eTask_Restart = 2,
};
constexpr int kTaskIdCount = 3;

// Status byte of a reply: 0 accepted, anything else failed; the engine uses 255 for a time-out.
constexpr unsigned char kStatusAccepted = 0;
constexpr unsigned char kStatusTimedOut = 255;

// A reply carried from the receive worker to the GUI thread.
class NotifyEvent : public QEvent
{
public:
    static constexpr QEvent::Type kType = QEvent::User;

    NotifyEvent(CommandId commandId, unsigned char status, RequestSerial receivedAfter = 0)
        : QEvent(kType), commandId(commandId), status(status), receivedAfter(receivedAfter)
    {
    }
    ~NotifyEvent() override = default;

    CommandId commandId;
    unsigned char status;
    RequestSerial receivedAfter; // requests sent when the reply arrived
};

// One entry of the device's version reply.
struct DeviceVersion
{
    QString name;    // area name, up to 8 characters
    QString version; // version text, up to 8 characters
};
