// The update's position on its own: each row builds update data of areas and sectors, applies
// a sequence of moves, and checks what each move answered and where the position ends.
#include "updatefile.h"
#include "updateposition.h"

#include <QtTest>

#include <algorithm>
#include <vector>

using Layout = QList<QList<int>>; // per area, the block count of each sector
using Selection = QList<bool>;    // per area; empty: every area selected
// areaNumber, sectorIndex, blockIndex, retryCount, areaStatusRetries, progressValue, totalBlocks
using Figures = QList<int>;

// Each row of moves_data is one scenario: a layout, a selection, a list of moves, the expected
// answers and the expected end state. moves() runs every word of the list through apply() on a
// single UpdatePosition. Only the joined answers and the final figures are compared, so a wrong
// position halfway shows only if it changes one of those.
class TestUpdatePosition : public QObject
{
    Q_OBJECT

private slots:
    void moves_data();
    void moves();
};

namespace {

// Owns one row's areas as raw pointers, in layout order, and must outlive the moves that are
// handed its list.
struct Areas
{
    // An empty selection selects every area; otherwise it needs one entry per area, because it is
    // indexed in step with the layout.
    Areas(const Layout& layout, const Selection& selection)
    {
        for (int a = 0; a < layout.size(); ++a) {
            auto* area = new UFAreaData;
            area->selected = selection.isEmpty() || selection[a];
            area->sectorCount = static_cast<qint16>(layout[a].size());
            for (const int blocks : layout[a]) {
                auto* sector = new UFSector;
                sector->blockCount = blocks;
                area->sectors.push_back(sector);
            }
            list.push_back(area);
        }
    }
    ~Areas() { qDeleteAll(list); }
    // A copy would hold the same raw pointers and delete the areas a second time.
    Areas(const Areas&) = delete;
    Areas& operator=(const Areas&) = delete;

    // True from two selected areas upwards. With the selection {true, false} the count is 1, so
    // nextArea is told there is no further area to look for.
    bool compound() const
    {
        return std::count_if(list.begin(), list.end(), [](const UFAreaData* a) { return a->selected; }) > 1;
    }

    std::vector<UFAreaData*> list;
};

// Applies one move; a move that answers appends 'y' or 'n' to answers.
void apply(const QString& move, const Areas& areas, UpdatePosition& position, QString& answers)
{
    const auto answer = [&answers](bool yes) { answers += yes ? QLatin1Char('y') : QLatin1Char('n'); };
    if (move == QLatin1String("count")) {
        position.countBlocks(areas.list, true);
    } else if (move == QLatin1String("countAll")) {
        position.countBlocks(areas.list, false);
    } else if (move == QLatin1String("update")) {
        position.startUpdate();
    } else if (move == QLatin1String("data")) {
        position.startData(areas.list);
    } else if (move == QLatin1String("area")) {
        position.startArea();
    } else if (move == QLatin1String("sector")) {
        // As the engine enters a sector: the area's sector count, then the sector's blocks.
        const UFAreaData* area = areas.list[static_cast<std::size_t>(position.areaNumber - 1)];
        // areaNumber counts from 1 and sectorIndex from 0, which is why only the area lookup
        // subtracts one. A row must therefore place "data" before "sector": while areaNumber is
        // still 0, the lookup would run off the list.
        position.startSector(area->sectorCount);
        position.blockCount = area->sectors[static_cast<std::size_t>(position.sectorIndex)]->blockCount;
    } else if (move == QLatin1String("progress")) {
        answer(position.countBlock());
    } else if (move == QLatin1String("hold")) {
        position.countProgress = false;
    } else if (move == QLatin1String("nextBlock")) {
        answer(position.nextBlock());
    } else if (move == QLatin1String("nextSector")) {
        answer(position.nextSector());
    } else if (move == QLatin1String("nextArea")) {
        answer(position.nextArea(areas.list, areas.compound()));
    } else if (move == QLatin1String("repeat")) {
        answer(position.takeRepeat());
    } else if (move == QLatin1String("statusRepeat")) {
        answer(position.takeAreaStatusRepeat());
    } else if (move == QLatin1String("redo")) {
        position.redoArea();
    } else {
        // QFAIL returns from apply() alone, so the caller has to ask whether the test has failed
        // before it goes on.
        QFAIL(qPrintable(QStringLiteral("unknown move %1").arg(move)));
    }
}

} // namespace

// The figures follow the order given at the Figures alias. A retryCount of -1 in a row means that
// no move has yet filled the repeats.
void TestUpdatePosition::moves_data()
{
    QTest::addColumn<Layout>("layout");
    QTest::addColumn<Selection>("selection");
    QTest::addColumn<QString>("moves");
    QTest::addColumn<QString>("answers");
    QTest::addColumn<Figures>("figures");

    // clang-format off
    QTest::newRow("before anything")
        << Layout{{1}} << Selection{} << "" << ""
        << Figures{0, 0, 0, -1, 2, 0, 0};
    // The third nextBlock answers no and leaves blockIndex at 3, one past the last block, while
    // progress has reached the total of 3.
    QTest::newRow("the blocks of one sector")
        << Layout{{3}} << Selection{} << "count data area sector progress nextBlock progress nextBlock progress nextBlock"
        << "yyyyyn" << Figures{1, 0, 3, 2, 2, 3, 3};
    QTest::newRow("the last sector ends the area")
        << Layout{{1, 2}} << Selection{} << "count data area sector nextBlock nextSector sector nextBlock nextBlock nextSector"
        << "nyynn" << Figures{1, 2, 2, 2, 2, 0, 3};
    QTest::newRow("repeats left over carry over to the next sector")
        << Layout{{1, 1}} << Selection{} << "data area sector repeat nextSector"
        << "yy" << Figures{1, 1, 0, 1, 2, 0, 0};
    // The same moves as the row before plus "sector", which brings the one remaining repeat back
    // to 2.
    QTest::newRow("a sector's setting refills the repeats")
        << Layout{{1, 1}} << Selection{} << "data area sector repeat nextSector sector"
        << "yy" << Figures{1, 1, 0, 2, 2, 0, 0};
    QTest::newRow("a step has two repeats")
        << Layout{{1}} << Selection{} << "area repeat repeat repeat"
        << "yyn" << Figures{0, 0, 0, 0, 2, 0, 0};
    QTest::newRow("a block that went through refills the repeats")
        << Layout{{2}} << Selection{} << "data area sector repeat repeat nextBlock"
        << "yyy" << Figures{1, 0, 1, 2, 2, 0, 0};
    QTest::newRow("the first selected area")
        << Layout{{1}, {1}} << Selection{false, true} << "data"
        << "" << Figures{2, 0, 0, -1, 2, 0, 0};
    // With two areas and none selected, the search ends at areaNumber 3.
    QTest::newRow("no area selected: past the last")
        << Layout{{1}, {1}} << Selection{false, false} << "data"
        << "" << Figures{3, 0, 0, -1, 2, 0, 0};
    // nextArea puts sectorIndex back to 0 but leaves blockIndex at 1 from the area before; no
    // "sector" move follows here to start the new sector.
    QTest::newRow("the next area skips those left out")
        << Layout{{1}, {2}, {1}} << Selection{true, false, true} << "data area sector nextBlock nextSector nextArea"
        << "nny" << Figures{3, 0, 1, 2, 2, 0, 0};
    QTest::newRow("after the last area nothing is left")
        << Layout{{1}, {1}} << Selection{} << "data nextArea nextArea"
        << "yn" << Figures{2, 0, 0, 2, 2, 0, 0};
    // Area 3 is left out, so the refused move runs past it to 4. In the row above, the refused
    // move starts on the last area and stays at 2.
    QTest::newRow("past the last selected area")
        << Layout{{1}, {1}, {1}} << Selection{true, true, false} << "data nextArea nextArea"
        << "yn" << Figures{4, 0, 0, 2, 2, 0, 0};
    // The refusal comes before anything is touched: areaNumber stays 1 and the repeats stay at -1.
    QTest::newRow("one area alone has no next")
        << Layout{{1}, {1}} << Selection{true, false} << "data nextArea"
        << "n" << Figures{1, 0, 0, -1, 2, 0, 0};
    QTest::newRow("progress stops at the total")
        << Layout{{2}} << Selection{} << "count data progress progress progress"
        << "yyn" << Figures{1, 0, 0, -1, 2, 2, 2};
    QTest::newRow("progress does not count before the data phase")
        << Layout{{2}} << Selection{} << "count progress"
        << "n" << Figures{0, 0, 0, -1, 2, 0, 2};
    QTest::newRow("progress held while a sector is written again")
        << Layout{{2}} << Selection{} << "count data hold progress"
        << "n" << Figures{1, 0, 0, -1, 2, 0, 2};
    QTest::newRow("the blocks of the selected areas only")
        << Layout{{2, 1}, {4}} << Selection{true, false} << "count"
        << "" << Figures{0, 0, 0, -1, 2, 0, 3};
    QTest::newRow("the blocks of every area")
        << Layout{{2, 1}, {4}} << Selection{true, false} << "countAll"
        << "" << Figures{0, 0, 0, -1, 2, 0, 7};
    // These repeats have a counter of their own: it falls from 2 to 0 while retryCount stays at
    // -1.
    QTest::newRow("the area status repeats twice per update")
        << Layout{{1}} << Selection{} << "statusRepeat statusRepeat statusRepeat"
        << "yyn" << Figures{0, 0, 0, -1, 0, 0, 0};
    QTest::newRow("a new update refills the area status repeats")
        << Layout{{1}} << Selection{} << "statusRepeat statusRepeat update"
        << "yy" << Figures{0, 0, 0, -1, 2, 0, 0};
    // Area 1 brings progress to 2 and the first block of area 2 to 3. The redo takes progress back
    // to 2, the blocks before the area, returns sectorIndex from 1 to 0 and refills the area
    // status repeats from 1 to 2.
    QTest::newRow("a checksum redo goes back to the area's first block")
        << Layout{{2}, {1, 2}} << Selection{} << "count data progress progress nextArea sector progress nextBlock nextSector statusRepeat redo"
        << "yyyynyy" << Figures{2, 0, 1, 2, 2, 2, 5};
    // Progress goes 2, then 3 in area 3, and the redo returns it to 2. Had the four blocks of the
    // area left out been counted as done, it would return to 6, beyond the total of 3.
    QTest::newRow("an area left out adds no blocks before the next")
        << Layout{{2}, {4}, {1}} << Selection{true, false, true} << "count data progress progress nextArea progress redo"
        << "yyyy" << Figures{3, 0, 0, 2, 2, 2, 3};
    // clang-format on
}

void TestUpdatePosition::moves()
{
    QFETCH(Layout, layout);
    QFETCH(Selection, selection);
    QFETCH(QString, moves);
    QFETCH(QString, answers);
    QFETCH(Figures, figures);

    const Areas areas(layout, selection);
    UpdatePosition position;
    QString answered;
    // Skipping empty parts matters for the row without moves: splitting an empty string would
    // otherwise yield one empty word, which apply() rejects as unknown.
    for (const QString& move : moves.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        apply(move, areas, position, answered);
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(answered, answers);
    // The order must match the Figures columns; all are plain numbers, so a swap would compile and
    // compare the wrong pairs.
    const Figures reached{position.areaNumber, position.sectorIndex,       position.blockIndex,
                          position.retryCount, position.areaStatusRetries, position.progressValue,
                          position.totalBlocks};
    QCOMPARE(reached, figures);
}

QTEST_GUILESS_MAIN(TestUpdatePosition)
#include "tst_updateposition.moc"
