// The update's position and how it advances.
#include "updateposition.h"

#include "updatefile.h"

// Keeps an update's place in areas, sectors and blocks, with the repeats left and the progress
// made. countBlocks lays out the progress scale, the start methods set the starting points, and
// the next methods advance one level each, returning false when they cannot go on. Nothing is sent
// from here; callers act on the returned values.
void UpdatePosition::countBlocks(const Areas& areas, bool selectedOnly)
{
    areaProgressStart.clear();
    totalBlocks = 0;
    for (const UFAreaData* area : areas) {
        // Added even for an area that is skipped, so that redoArea can index by area number. Areas
        // of 10, 20 (unselected) and 5 blocks give starts 0, 10, 10 and a total of 15.
        areaProgressStart.push_back(totalBlocks);
        if (selectedOnly && !area->selected)
            continue;
        for (const UFSector* sector : area->sectors)
            totalBlocks += sector->blockCount;
    }
}

void UpdatePosition::startData(const Areas& areas)
{
    countProgress = true;
    sectorIndex = 0;
    progressValue = 0;
    areaNumber = firstSelectedArea(areas);
}

void UpdatePosition::startArea()
{
    sectorIndex = 0;
    retryCount = kStepRepeats;
}

void UpdatePosition::startSector(int sectorCount)
{
    retryCount = kStepRepeats;
    blockIndex = 0;
    areaSectorCount = sectorCount;
}

bool UpdatePosition::countBlock()
{
    if (!countProgress || progressValue >= totalBlocks)
        return false;
    ++progressValue;
    return true;
}

bool UpdatePosition::nextBlock()
{
    ++blockIndex;
    retryCount = kStepRepeats;
    return blockIndex < blockCount;
}

bool UpdatePosition::nextSector()
{
    ++sectorIndex;
    return sectorIndex < areaSectorCount;
}

bool UpdatePosition::nextArea(const Areas& areas, bool compound)
{
    const int count = static_cast<int>(areas.size());
    if (!compound || areaNumber >= count)
        return false;
    // The 1-based current number equals the next area's index. From area 1 with area 2 unselected,
    // next moves from 1 to 2 and areaNumber becomes 3.
    int next = areaNumber; // 0-based index of the area after the current one
    while (next < count && !areas[static_cast<std::size_t>(next)]->selected)
        ++next;
    areaNumber = next + 1;
    if (next >= count)
        return false;
    startArea();
    return true;
}

bool UpdatePosition::takeRepeat()
{
    // Also refuses at the initial -1, before any start method has filled the repeats.
    if (retryCount <= 0)
        return false;
    --retryCount;
    return true;
}

bool UpdatePosition::takeAreaStatusRepeat()
{
    if (areaStatusRetries <= 0)
        return false;
    --areaStatusRetries;
    return true;
}

void UpdatePosition::redoArea()
{
    // Area 2 reads entry 1; a number without an entry falls back to progress 0.
    const int index = areaNumber < 1 ? 0 : areaNumber - 1;
    progressValue = static_cast<std::size_t>(index) < areaProgressStart.size()
                        ? areaProgressStart[static_cast<std::size_t>(index)]
                        : 0;
    sectorIndex = 0;
    areaStatusRetries = kAreaStatusRepeats;
}

int UpdatePosition::firstSelectedArea(const Areas& areas)
{
    if (areas.empty())
        return 1;
    for (std::size_t k = 0; k < areas.size(); ++k) {
        if (areas[k]->selected)
            return static_cast<int>(k) + 1;
    }
    return static_cast<int>(areas.size()) + 1;
}
