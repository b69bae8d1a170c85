// vqn-update --forget-unfinished: removes the journal's records of updates on this computer that did
// not finish, for whoever knows that every unit used here has been written whole since. Until then
// every such record makes each update write the whole firmware, since no record tells its unit.
#pragma once

#include <QIODevice>

namespace ForgetUnfinished {

// Lists each open record on standard output as it goes, each that cannot be removed on standard
// error with why; the exit status: 0 when none is left, 1 otherwise. Run it holding the one-updater
// lock: an update running meanwhile would have its record removed under it.
int run(QIODevice& out, QIODevice& err);

} // namespace ForgetUnfinished
