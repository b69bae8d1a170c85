// The device commands, as the engine requests them and as the codecs report every incoming
// message: the protocol's vocabulary.
#pragma once

#include <cstdint>

enum CommandId : int
{
    eCmd_None = 0,
    eCmd_VersionNumber = 1,
    eCmd_UpdateModeEntry = 2,
    eCmd_PortSearch = 3,
    eCmd_ModelName = 4,
    eCmd_MetaDataTransmit = 5,
    eCmd_UpdateAreaSetting = 6,
    eCmd_UpdateDataTransmit = 7,
    eCmd_UpdateAreaStatus = 8,
    eCmd_SectorEraseAndUpdate = 9,
    eCmd_ChecksumNotify = 10,
    eCmd_Restart = 11,
    eCmd_CompoundMetaDataTransmit = 12,
    eCmd_SectorErase = 13,
    eCmd_SectorUpdate = 14,
};
constexpr int kCommandIdCount = 15;

// The number of messages the engine had handed to its send worker; the receive side stamps
// every incoming message with it when the message's last byte arrives.
using RequestSerial = std::uint64_t;
