// Where the driver's class is registered as an in-process server. A 64-bit Windows keeps two
// registry views, one for 64-bit programs and one for 32-bit programs; CoCreateInstance looks
// only in the view of the caller's bitness, and an in-process server loads only into a process
// of its own bitness. A driver installed for the other bitness therefore fails to be created
// exactly as a driver that is not installed, and only the other view tells the two apart.
#pragma once

struct DriverRegistration
{
    bool forThisProgram = false;  // in the view of this program's bitness
    bool forOtherBitness = false; // in the other view (on a 32-bit Windows, the same one)

    bool onlyForOtherBitness() const { return forOtherBitness && !forThisProgram; }
};

constexpr int kProgramBits = static_cast<int>(sizeof(void*) * 8);
constexpr int kOtherProgramBits = kProgramBits == 64 ? 32 : 64;

// Reads the driver's class key in both views. Only the registry is read: nothing is loaded and
// nothing reaches the driver.
DriverRegistration probeDriverRegistration();
