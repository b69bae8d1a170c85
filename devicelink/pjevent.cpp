/*
 * Wraps a Win32 event object and puts a forwarding class in front of it. An event must be created
 * or opened before it can be set or waited on; CPJEvent passes each call to its implementation,
 * and its bool calls answer false without one.
 */
#include "pjevent.h"

#include <memory>

CWin32EventImp::~CWin32EventImp()
{
    if (handle != nullptr)
        CloseHandle(handle);
}

bool CWin32EventImp::Create(const char* name, bool manualReset)
{
    // A repeated Create replaces the event, so the old handle is released first.
    Close();
    // The event starts unsignalled. Without manualReset, a successful wait resets it and releases
    // a single waiter.
    handle = CreateEventA(nullptr, manualReset ? TRUE : FALSE, FALSE, name);
    return handle != nullptr;
}

bool CWin32EventImp::Open(const char* name)
{
    Close();
    handle = OpenEventA(EVENT_ALL_ACCESS, FALSE, name);
    return handle != nullptr;
}

void CWin32EventImp::Close()
{
    if (handle != nullptr)
        CloseHandle(handle);
    // Cleared so that a second Close, or the destructor, does not close the handle twice.
    handle = nullptr;
}

DWORD CWin32EventImp::Set()
{
    return static_cast<DWORD>(SetEvent(handle));
}

DWORD CWin32EventImp::Reset()
{
    return static_cast<DWORD>(ResetEvent(handle));
}

DWORD CWin32EventImp::Wait(DWORD timeoutMs)
{
    return WaitForSingleObject(handle, timeoutMs);
}

DWORD CWin32EventImp::Signal()
{
    return Set();
}

bool CWin32EventImp::WaitSignalled(DWORD timeoutMs)
{
    return Wait(timeoutMs) == WAIT_OBJECT_0;
}

CPJEvent::CPJEvent()
{
    const auto factory = std::make_unique<CPJFactory>();
    // The implementation outlives the factory and is deleted by the destructor.
    imp = factory->createEventImp();
}

CPJEvent::~CPJEvent()
{
    delete imp;
}

bool CPJEvent::Create(const char* name, bool manualReset)
{
    return imp != nullptr && imp->Create(name, manualReset);
}

bool CPJEvent::Open(const char* name)
{
    return imp != nullptr && imp->Open(name);
}

void CPJEvent::Close()
{
    if (imp != nullptr)
        imp->Close();
}

DWORD CPJEvent::Set()
{
    return imp != nullptr ? imp->Set() : 0;
}

DWORD CPJEvent::Reset()
{
    return imp != nullptr ? imp->Reset() : 0;
}

DWORD CPJEvent::Wait(DWORD timeoutMs)
{
    return imp != nullptr ? imp->Wait(timeoutMs) : 0;
}

DWORD CPJEvent::Signal()
{
    return imp != nullptr ? imp->Signal() : 0;
}

bool CPJEvent::WaitSignalled(DWORD timeoutMs)
{
    return imp != nullptr && imp->WaitSignalled(timeoutMs);
}
