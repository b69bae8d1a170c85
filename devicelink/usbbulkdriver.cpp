/*
 * Defines the driver's COM identifiers and the two helpers built on them: one obtains the driver's
 * entry object, the other answers QueryInterface on behalf of an observer.
 */
#include "usbbulkdriver.h"

extern "C" const CLSID CLSID_UsbBulkPortDriver = {
    0x909CF5D1, 0x593F, 0x4919, {0xA9, 0xEA, 0x9B, 0x4E, 0x1C, 0x0A, 0x9D, 0x84}};
extern "C" const IID IID_IUsbBulkPortDriver = {
    0xEC3FF018, 0x843A, 0x492D, {0xBE, 0xEA, 0x6C, 0x4E, 0x8C, 0x04, 0x7F, 0x2E}};
extern "C" const IID IID_IUsbBulkPortObserver = {
    0xD134A96A, 0x1848, 0x4723, {0xA2, 0x6E, 0x42, 0x28, 0x7F, 0x94, 0x07, 0xCB}};

IUsbBulkPortDriver* createUsbBulkPortDriver()
{
    IUnknown* created = nullptr;
    const HRESULT result =
        CoCreateInstance(CLSID_UsbBulkPortDriver, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                         IID_IUsbBulkPortDriver, reinterpret_cast<void**>(&created));
    // The caller gets null for every kind of failure; the HRESULT itself is not passed on.
    if (FAILED(result) || created == nullptr)
        return nullptr;
    IUsbBulkPortDriver* driver = nullptr;
    const HRESULT queried =
        created->QueryInterface(IID_IUsbBulkPortDriver, reinterpret_cast<void**>(&driver));
    // Released whether or not the query succeeded. On success, driver holds a reference of its
    // own, which the caller must release.
    created->Release();
    if (FAILED(queried))
        return nullptr;
    return driver;
}

HRESULT queryObserverInterface(IUsbBulkPortObserver* observer, REFIID iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IUsbBulkPortObserver)) {
        // COM requires the reference to be added before the pointer is handed out.
        observer->AddRef();
        *object = observer;
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}
