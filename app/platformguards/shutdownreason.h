// The reason Windows shows beside the program's name while the program holds off a log-off, restart
// or shutdown, registered on one of its top-level windows and withdrawn again. Both calls are
// replaceable, so that a test can count them; elsewhere than Windows they only answer true.
#pragma once

#include <QtGlobal>

namespace ShutdownReason {

extern const char kText[];

// ShutdownBlockReasonCreate and ShutdownBlockReasonDestroy; both answer true on success.
struct Calls
{
    bool (*create)(quintptr window, const wchar_t* reason);
    bool (*destroy)(quintptr window);
};
// Swap them only while no reason is registered; returns the pair it replaces.
Calls setCalls(Calls calls);

bool create(quintptr window); // with kText
bool destroy(quintptr window);

} // namespace ShutdownReason
