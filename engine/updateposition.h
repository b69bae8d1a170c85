// Where an update stands: the area, sector and block being written, the repeats left, and the
// progress over all blocks; and how that position moves on. A plain value, GUI thread only.
#pragma once

#include <vector>

class UFAreaData;

class UpdatePosition
{
public:
    using Areas = std::vector<UFAreaData*>;

    static constexpr int kStepRepeats = 2;       // repeats of an area setting, a block, an erase or update
    static constexpr int kAreaStatusRepeats = 2; // repeats of a sector after a failed area status, per update

    // Progress figures from the update data: the blocks of all areas, or of the selected ones,
    // and where each area's blocks begin.
    void countBlocks(const Areas& areas, bool selectedOnly);
    // The update begins: the area status repeats are full again.
    void startUpdate() { areaStatusRetries = kAreaStatusRepeats; }
    // The device's versions came: the first selected area, from its first sector, progress 0.
    void startData(const Areas& areas);
    // An area's metadata (or the compound metadata) went through: its first sector, full repeats.
    void startArea();
    // The sector's setting went through: its first block, full repeats, the area's sector count.
    void startSector(int sectorCount);
    // A block went through. True when the progress value moved (it counts, and is below the total).
    bool countBlock();
    // To the next block, full repeats. False past the sector's last block.
    bool nextBlock();
    // To the next sector. The repeats are not refilled: those left over carry over to the next
    // sector's setting. False past the area's last sector.
    bool nextSector();
    // To the next selected area, from its first sector. False when none is left; areaNumber is
    // then past the selected ones (or unchanged when not compound or already past the end).
    bool nextArea(const Areas& areas, bool compound);
    // A step repeats: true, one repeat fewer, while repeats are left.
    bool takeRepeat();
    // A failed area status repeats the sector: true, one repeat fewer, while repeats are left.
    bool takeAreaStatusRepeat();
    // The checksum failed and the area is written again: from its first sector, progress back to
    // where the area's blocks begin, full area status repeats.
    void redoArea();
    // How often the area status step has been tried in this update.
    int areaStatusAttempts() const { return kAreaStatusRepeats - areaStatusRetries + 1; }
    // 1-based number of the first selected area; one past the last when none is selected.
    static int firstSelectedArea(const Areas& areas);

    int areaNumber = 0;  // 1-based number of the area being written; 0 before the first
    int sectorIndex = 0; // 0-based within the area
    int blockIndex = 0;  // 0-based within the sector
    int blockCount = 0;  // blocks of the current sector
    int areaSectorCount = 0;
    int retryCount = -1; // repeats left of the current step
    int areaStatusRetries = kAreaStatusRepeats;
    bool countProgress = false; // false while a sector is written again after a failed area status
    int progressValue = 0;
    int totalBlocks = 0;
    std::vector<int> areaProgressStart; // one per area: the progress value where its blocks begin
};
