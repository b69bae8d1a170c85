// The COM stand-in: apartment counting, task memory and the table of in-process servers.
#include <objbase.h>
#include <taskmemory.h>

#include <cstdlib>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

class ServerTable
{
public:
    static ServerTable& instance()
    {
        static ServerTable table;
        return table;
    }

    HRESULT add(REFCLSID clsid, IClassFactory* factory)
    {
        factory->AddRef();
        IClassFactory* replaced = nullptr;
        {
            std::lock_guard<std::mutex> guard(mutex);
            for (auto& entry : servers) {
                if (entry.first == clsid) {
                    replaced = std::exchange(entry.second, factory);
                    break;
                }
            }
            if (replaced == nullptr)
                servers.emplace_back(clsid, factory);
        }
        if (replaced != nullptr)
            replaced->Release();
        return S_OK;
    }

    HRESULT remove(REFCLSID clsid)
    {
        IClassFactory* removed = nullptr;
        {
            std::lock_guard<std::mutex> guard(mutex);
            for (auto it = servers.begin(); it != servers.end(); ++it) {
                if (it->first == clsid) {
                    removed = it->second;
                    servers.erase(it);
                    break;
                }
            }
        }
        if (removed == nullptr)
            return S_FALSE;
        removed->Release();
        return S_OK;
    }

    // Returns the factory with a reference added for the caller, or null.
    IClassFactory* find(REFCLSID clsid)
    {
        std::lock_guard<std::mutex> guard(mutex);
        for (auto& entry : servers) {
            if (entry.first == clsid) {
                entry.second->AddRef();
                return entry.second;
            }
        }
        return nullptr;
    }

private:
    std::mutex mutex;
    std::vector<std::pair<CLSID, IClassFactory*>> servers;
};

// The live task memory blocks, so that a second free or a free of foreign memory is counted
// instead of corrupting the heap, and a block nobody freed shows in the balance.
class TaskMemoryLedger
{
public:
    static TaskMemoryLedger& instance()
    {
        static TaskMemoryLedger ledger;
        return ledger;
    }

    void allocated(void* block)
    {
        std::lock_guard<std::mutex> guard(mutex);
        live.insert(block);
        ++counts.allocations;
    }

    // False for a block that is not live: the caller must not free it.
    bool freeing(void* block)
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (live.erase(block) == 0) {
            ++counts.strayFrees;
            return false;
        }
        ++counts.frees;
        return true;
    }

    TaskMemoryCounts snapshot()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return counts;
    }

private:
    std::mutex mutex;               // any thread; guards the two below, held alone
    std::unordered_set<void*> live; // blocks from CoTaskMemAlloc not yet freed
    TaskMemoryCounts counts;
};

// COM is initialised per thread; a thread that never called CoInitialize cannot create objects.
thread_local int apartmentDepth = 0;

} // namespace

HRESULT CoInitialize(LPVOID)
{
    return apartmentDepth++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    if (apartmentDepth > 0)
        --apartmentDepth;
}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid, LPVOID* object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    if (apartmentDepth == 0)
        return CO_E_NOTINITIALIZED;
    if ((context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)) == 0)
        return REGDB_E_CLASSNOTREG;
    IClassFactory* factory = ServerTable::instance().find(clsid);
    if (factory == nullptr)
        return REGDB_E_CLASSNOTREG;
    const HRESULT result = factory->CreateInstance(outer, riid, object);
    factory->Release();
    return result;
}

LPVOID CoTaskMemAlloc(SIZE_T size)
{
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr)
        TaskMemoryLedger::instance().allocated(block);
    return block;
}

void CoTaskMemFree(LPVOID block)
{
    if (block == nullptr)
        return;
    if (TaskMemoryLedger::instance().freeing(block))
        std::free(block);
}

TaskMemoryCounts taskMemoryCounts()
{
    return TaskMemoryLedger::instance().snapshot();
}

HRESULT CoRegisterInprocServer(REFCLSID clsid, IClassFactory* factory)
{
    if (factory == nullptr)
        return E_INVALIDARG;
    return ServerTable::instance().add(clsid, factory);
}

HRESULT CoUnregisterInprocServer(REFCLSID clsid)
{
    return ServerTable::instance().remove(clsid);
}
