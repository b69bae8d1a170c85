// The update engine: turns requests for device commands into SysEx messages, arms their
// time-outs, takes the device's replies over to the GUI thread and runs the update procedure.
#pragma once

#include "commandids.h"
#include "enginelink.h"
#include "enginetiming.h"
#include "updatefile.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QTimer>

#include <vector>

class BulkDump;
class OutThread;
class ParameterChange;
class UsbBulkPortObserver;
struct IUsbBulkDevice;
struct IUsbBulkPort;
struct IUsbBulkPortDriver;

class CommandManager : public QObject, public EngineLink
{
    Q_OBJECT

public:
    explicit CommandManager(QObject* parent = nullptr, const EngineTiming& timing = kProductionTiming);
    ~CommandManager() override;

    // For the window (GUI thread).
    bool loadUpdateData(const QString& path);
    void startTask(int taskId);
    void selectAreasByVersion();
    bool hasAreaToUpdate() const;
    void releaseUpdateData();
    bool isDriverAvailable() const;

    // EngineLink: the codecs send through sendMessage (GUI thread); the receiving codecs call
    // notify on the receive worker's thread.
    bool sendMessage(const ByteMessage& message) override;
    void notify(CommandId id, const std::uint8_t* bytes, int length) override;

signals:
    void commandRequest(int cmdId);
    void progressValueChanged(int value);
    void updateDataTransmitted(int area, int sector, int block);
    void commandDone(bool error, int reqId, int* result = nullptr);

private slots:
    void slotTimeOut1();
    void slotTimeOut2();
    void slotTimeOut3();

protected:
    void timerEvent(QTimerEvent* event) override;
    void customEvent(QEvent* event) override;

public:
    // Read directly by the window on the GUI thread.
    UpdateFile updateFile;
    QList<DeviceVersion*> deviceVersions; // owned; replaced by the receive worker under versionMutex
    mutable QMutex versionMutex;
    int task = eTask_Check;
    int areaNumber = 0; // 1-based number of the area being written; 0 before the first
    int totalBlocks = 0;

private:
    // Command set (commandset.cpp).
    void requestCommand(int cmd, int area, int sector, int block);
    void decodeReply(CommandId id, const std::uint8_t* bytes, int length); // receive worker thread

    // Sequencer (sequencer.cpp).
    void setProcess(int processId);
    void handleNotify(int cmd, unsigned char status);
    void reportResult(bool error, int id);
    void computeProgressFigures(bool selectedOnly);
    bool areaNeedsUpdate(int areaIndex) const;
    static bool parseVersion(const QString& text, int* major, int* minor);
    int firstSelectedArea() const;
    bool usesSeparateErase(int areaIndex) const;

    // Port connection (portconnection.cpp).
    bool searchPort();
    void closePort();

    // Core and timers (commandmanager.cpp).
    void startTimeOut1(int cmd, int ms);
    void startTimeOut2(int cmd, int ms);
    void stopTimeOut1();
    void stopTimeOut2();
    void startPoll(CommandId cmd);
    void endPoll();
    void stopAllTimers();

    const EngineTiming timing;

    // All below on the GUI thread unless said otherwise.
    int pollTimerId = 0;
    int retryCount = -1;
    QTimer timeOutTimer1;
    QTimer timeOutTimer2;
    int currentCommand = eCmd_None;
    int compoundUpdate = 0;
    unsigned char replyStatus = 0; // receive worker thread only
    ParameterChange* parameterChange = nullptr; // owned
    BulkDump* bulkDump = nullptr;               // owned
    IUsbBulkPortDriver* portDriver = nullptr;   // COM reference
    IUsbBulkDevice* device = nullptr;           // COM reference while a port is open
    IUsbBulkPort* port = nullptr;               // COM reference while a port is open
    OutThread* sendThread = nullptr;            // owned while a port is open
    UsbBulkPortObserver* observer = nullptr;    // COM reference for the engine's whole life
    int timeOut1Command = eCmd_None;
    int timeOut2Command = eCmd_None;
    int pollCommand = eCmd_None;
    unsigned char entryFlags = 0; // bit 0 model name received, bit 1 update-mode entry confirmed
    int process = eProcess_None;
    int sectorIndex = 0;
    int blockIndex = 0;
    int blockCount = 0;
    int areaSectorCount = 0;
    unsigned char countProgress = 0;
    int progressValue = 0;
    int areaStatusRetries = 2;
    std::vector<int> areaProgressStart;
};
