// A small portable event layer: CPJEvent is what the workers sleep on; it forwards every
// operation to an implementation that CPJFactory supplies (on Win32 event objects here).
#pragma once

#include <windows.h>

class CEventImp
{
public:
    virtual ~CEventImp() = default;
    virtual bool Create(const char* name, bool manualReset) = 0;
    virtual bool Open(const char* name) = 0;
    virtual void Close() = 0;
    virtual DWORD Set() = 0;
    virtual DWORD Reset() = 0;
    virtual DWORD Wait(DWORD timeoutMs) = 0;
    virtual DWORD Signal() = 0;
    virtual bool WaitSignalled(DWORD timeoutMs) = 0;
};

class CWin32EventImp : public CEventImp
{
public:
    CWin32EventImp() = default;
    ~CWin32EventImp() override;
    CWin32EventImp(const CWin32EventImp&) = delete;
    CWin32EventImp& operator=(const CWin32EventImp&) = delete;

    bool Create(const char* name, bool manualReset) override;
    bool Open(const char* name) override;
    void Close() override;
    DWORD Set() override;
    DWORD Reset() override;
    // -1 (INFINITE) waits without limit; returns 0 when signalled, 258 on time-out.
    DWORD Wait(DWORD timeoutMs) override;
    DWORD Signal() override;
    bool WaitSignalled(DWORD timeoutMs) override;

private:
    HANDLE handle = nullptr; // null while closed
};

class CPJFactory
{
public:
    virtual ~CPJFactory() = default;
    CEventImp* createEventImp() const { return new CWin32EventImp; }
};

class CPJEvent
{
public:
    CPJEvent();
    virtual ~CPJEvent();
    CPJEvent(const CPJEvent&) = delete;
    CPJEvent& operator=(const CPJEvent&) = delete;

    virtual bool Create(const char* name, bool manualReset);
    virtual bool Open(const char* name);
    virtual void Close();
    virtual DWORD Set();
    virtual DWORD Reset();
    virtual DWORD Wait(DWORD timeoutMs);
    virtual DWORD Signal();
    virtual bool WaitSignalled(DWORD timeoutMs);

private:
    CEventImp* imp; // owned; present from construction on
};
