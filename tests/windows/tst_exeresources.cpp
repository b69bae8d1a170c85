// What Windows reads from the two shipped programs: the version information that Explorer's
// Properties show, the icon at every size it picks from, and the application manifest that
// sets the execution level, the supported systems, DPI awareness and Common Controls 6. Read
// through Windows' own calls, as Explorer and the loader read them.
#include <QSet>
#include <QXmlStreamReader>
#include <QtTest>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Resource types and the manifest's name, in their wide forms whatever UNICODE says.
const wchar_t* const kIconType = MAKEINTRESOURCEW(3);       // RT_ICON
const wchar_t* const kIconGroupType = MAKEINTRESOURCEW(14); // RT_GROUP_ICON
const wchar_t* const kManifestType = MAKEINTRESOURCEW(24);  // RT_MANIFEST
// The one manifest the loader reads for a program (CREATEPROCESS_MANIFEST_RESOURCE_ID).
const wchar_t* const kProgramManifest = MAKEINTRESOURCEW(1);

QString programPath(const QString& fileName)
{
    return QDir(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                QLatin1String(VQN_PROGRAMS_FROM_TEST))
        .absoluteFilePath(fileName);
}

std::wstring nativePath(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

void addProgramColumns()
{
    QTest::addColumn<QString>("program");
}

void addProgramRows()
{
    QTest::newRow(VQN_WINDOW_PROGRAM) << QStringLiteral(VQN_WINDOW_PROGRAM);
    QTest::newRow(VQN_CONSOLE_PROGRAM) << QStringLiteral(VQN_CONSOLE_PROGRAM);
}

// The program loaded as data: its resources readable, none of its code run.
class ResourceModule
{
public:
    explicit ResourceModule(const QString& path)
        : module(LoadLibraryExW(nativePath(path).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE))
    {
    }
    ~ResourceModule()
    {
        if (module != nullptr)
            FreeLibrary(module);
    }
    ResourceModule(const ResourceModule&) = delete;
    ResourceModule& operator=(const ResourceModule&) = delete;

    bool loaded() const { return module != nullptr; }

    // The bytes of one resource; empty when there is none.
    QByteArray bytes(const wchar_t* type, const wchar_t* name) const
    {
        HRSRC found = FindResourceW(module, name, type);
        if (found == nullptr)
            return QByteArray();
        HGLOBAL data = LoadResource(module, found);
        const void* start = data != nullptr ? LockResource(data) : nullptr;
        if (start == nullptr)
            return QByteArray();
        return QByteArray(static_cast<const char*>(start), static_cast<int>(SizeofResource(module, found)));
    }

    // The names of every resource of a type, numeric ones as "#N".
    QStringList names(const wchar_t* type) const
    {
        QStringList found;
        EnumResourceNamesW(module, type, &collectName, reinterpret_cast<LONG_PTR>(&found));
        return found;
    }

private:
    static BOOL CALLBACK collectName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR list)
    {
        auto* names = reinterpret_cast<QStringList*>(list);
        if (IS_INTRESOURCE(name))
            names->append(QLatin1Char('#') + QString::number(reinterpret_cast<quintptr>(name)));
        else
            names->append(QString::fromWCharArray(name));
        return TRUE;
    }

    HMODULE module;
};

quint16 word(const QByteArray& bytes, int offset)
{
    quint16 value = 0;
    std::memcpy(&value, bytes.constData() + offset, sizeof value);
    return value;
}

quint32 dword(const QByteArray& bytes, int offset)
{
    quint32 value = 0;
    std::memcpy(&value, bytes.constData() + offset, sizeof value);
    return value;
}

// An icon group entry (GRPICONDIRENTRY) as the resource holds it.
struct IconEntry
{
    int width;  // 0 in the file stands for 256
    int height; // likewise
    int bitCount;
    quint32 bytesInResource;
    quint16 iconId;
};
constexpr int kGroupHeaderBytes = 6;
constexpr int kGroupEntryBytes = 14;

bool readIconGroup(const QByteArray& group, std::vector<IconEntry>* entries)
{
    if (group.size() < kGroupHeaderBytes || word(group, 0) != 0 || word(group, 2) != 1)
        return false;
    const int count = word(group, 4);
    if (group.size() < kGroupHeaderBytes + count * kGroupEntryBytes)
        return false;
    for (int i = 0; i < count; ++i) {
        const int at = kGroupHeaderBytes + i * kGroupEntryBytes;
        const auto side = [](char byte) { return byte == 0 ? 256 : static_cast<unsigned char>(byte); };
        entries->push_back({side(group.at(at)), side(group.at(at + 1)), word(group, at + 6),
                            dword(group, at + 8), word(group, at + 12)});
    }
    return true;
}

// What the manifest declares, gathered from its elements.
struct ManifestFacts
{
    QString ownVersion;     // the program's own assemblyIdentity
    QString executionLevel; // requestedExecutionLevel
    QString uiAccess;
    QSet<QString> supportedOs;
    QString dpiAware;
    QString commonControlsVersion; // the dependency on Microsoft.Windows.Common-Controls
    QString commonControlsToken;
    QString xmlError;
};

ManifestFacts readManifest(const QByteArray& text)
{
    ManifestFacts facts;
    QXmlStreamReader xml(text);
    bool inDependency = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isEndElement() && xml.name() == QLatin1String("dependentAssembly"))
            inDependency = false;
        if (!xml.isStartElement())
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        const QStringRef name = xml.name();
        if (name == QLatin1String("dependentAssembly")) {
            inDependency = true;
        } else if (name == QLatin1String("assemblyIdentity")) {
            if (!inDependency) {
                facts.ownVersion = attributes.value(QLatin1String("version")).toString();
            } else if (attributes.value(QLatin1String("name")) ==
                       QLatin1String("Microsoft.Windows.Common-Controls")) {
                facts.commonControlsVersion = attributes.value(QLatin1String("version")).toString();
                facts.commonControlsToken = attributes.value(QLatin1String("publicKeyToken")).toString();
            }
        } else if (name == QLatin1String("requestedExecutionLevel")) {
            facts.executionLevel = attributes.value(QLatin1String("level")).toString();
            facts.uiAccess = attributes.value(QLatin1String("uiAccess")).toString();
        } else if (name == QLatin1String("supportedOS")) {
            facts.supportedOs.insert(attributes.value(QLatin1String("Id")).toString().toLower());
        } else if (name == QLatin1String("dpiAware")) {
            facts.dpiAware = xml.readElementText().trimmed();
        }
    }
    if (xml.hasError())
        facts.xmlError = xml.errorString();
    return facts;
}

} // namespace

class tst_ExeResources : public QObject
{
    Q_OBJECT

private slots:
    void versionStrings_data();
    void versionStrings();
    void fixedVersion_data();
    void fixedVersion();
    void icon_data();
    void icon();
    void manifest_data();
    void manifest();
    void manifestAcceptedByWindows_data();
    void manifestAcceptedByWindows();
};

void tst_ExeResources::versionStrings_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    struct Program
    {
        const char* file;
        const char* description;
    };
    const Program programs[] = {{VQN_WINDOW_PROGRAM, VQN_WINDOW_DESCRIPTION},
                                {VQN_CONSOLE_PROGRAM, VQN_CONSOLE_DESCRIPTION}};
    for (const Program& p : programs) {
        const QString file = QLatin1String(p.file);
        const auto row = [&](const char* key, const QString& expected) {
            QTest::addRow("%s %s", p.file, key) << file << QString::fromLatin1(key) << expected;
        };
        row("ProductName", QStringLiteral(VQN_EXPECTED_PRODUCT));
        row("FileDescription", QLatin1String(p.description));
        row("CompanyName", QStringLiteral(VQN_EXPECTED_COMPANY));
        row("LegalCopyright", QStringLiteral(VQN_EXPECTED_COPYRIGHT));
        row("FileVersion", QStringLiteral(VQN_EXPECTED_VERSION));
        row("ProductVersion", QStringLiteral(VQN_EXPECTED_VERSION));
        row("OriginalFilename", file);
        row("Comments", QStringLiteral(VQN_EXPECTED_COMMENTS));
    }
}

void tst_ExeResources::versionStrings()
{
    QFETCH(QString, program);
    QFETCH(QString, key);
    QFETCH(QString, expected);

    const std::wstring path = nativePath(programPath(program));
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    QVERIFY2(size > 0, qPrintable(programPath(program) + QStringLiteral(": no version information")));
    std::vector<char> info(size);
    QVERIFY(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

    // The strings sit under the first language and code page the file declares.
    void* translation = nullptr;
    UINT translationBytes = 0;
    QVERIFY(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &translation, &translationBytes));
    QVERIFY(translationBytes >= 4);
    const auto* languageAndCodePage = static_cast<const WORD*>(translation);
    QCOMPARE(languageAndCodePage[0], WORD(0x0409)); // English (United States)
    QCOMPARE(languageAndCodePage[1], WORD(1200));   // Unicode

    const QString query = QStringLiteral("\\StringFileInfo\\%1%2\\%3")
                              .arg(languageAndCodePage[0], 4, 16, QLatin1Char('0'))
                              .arg(languageAndCodePage[1], 4, 16, QLatin1Char('0'))
                              .arg(key);
    void* value = nullptr;
    UINT valueChars = 0;
    QVERIFY2(VerQueryValueW(info.data(), query.toStdWString().c_str(), &value, &valueChars),
             qPrintable(key + QStringLiteral(" missing")));
    QCOMPARE(QString::fromWCharArray(static_cast<const wchar_t*>(value)), expected);
}

void tst_ExeResources::fixedVersion_data()
{
    addProgramColumns();
    addProgramRows();
}

void tst_ExeResources::fixedVersion()
{
    QFETCH(QString, program);

    const std::wstring path = nativePath(programPath(program));
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    QVERIFY(size > 0);
    std::vector<char> info(size);
    QVERIFY(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
    void* fixedInfo = nullptr;
    UINT fixedBytes = 0;
    QVERIFY(VerQueryValueW(info.data(), L"\\", &fixedInfo, &fixedBytes));
    QCOMPARE(fixedBytes, UINT(sizeof(VS_FIXEDFILEINFO)));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(fixedInfo);

    QCOMPARE(fixed->dwSignature, DWORD(0xFEEF04BD));
    const QStringList parts = QStringLiteral(VQN_EXPECTED_VERSION).split(QLatin1Char('.'));
    QCOMPARE(parts.size(), 3);
    const DWORD high = (parts[0].toULong() << 16) | parts[1].toULong();
    const DWORD low = parts[2].toULong() << 16;
    QCOMPARE(fixed->dwFileVersionMS, high);
    QCOMPARE(fixed->dwFileVersionLS, low);
    QCOMPARE(fixed->dwProductVersionMS, high);
    QCOMPARE(fixed->dwProductVersionLS, low);
    QCOMPARE(fixed->dwFileType, DWORD(VFT_APP));
    QCOMPARE(fixed->dwFileFlags & fixed->dwFileFlagsMask, DWORD(0)); // neither debug nor pre-release
}

void tst_ExeResources::icon_data()
{
    addProgramColumns();
    addProgramRows();
}

void tst_ExeResources::icon()
{
    QFETCH(QString, program);

    const ResourceModule module(programPath(program));
    QVERIFY2(module.loaded(), qPrintable(programPath(program)));
    // One icon group: the one Explorer and the taskbar show.
    QCOMPARE(module.names(kIconGroupType), QStringList{QStringLiteral("#1")});
    std::vector<IconEntry> entries;
    QVERIFY(readIconGroup(module.bytes(kIconGroupType, MAKEINTRESOURCEW(1)), &entries));

    QList<int> sides;
    for (const IconEntry& entry : entries) {
        sides.append(entry.width);
        QCOMPARE(entry.height, entry.width);
        QCOMPARE(entry.bitCount, 32); // with alpha: smooth edges on any background
        const QByteArray image = module.bytes(kIconType, MAKEINTRESOURCEW(entry.iconId));
        QCOMPARE(quint32(image.size()), entry.bytesInResource);
        // Windows itself turns each image into an icon of the size it claims.
        HICON icon =
            CreateIconFromResourceEx(reinterpret_cast<BYTE*>(const_cast<char*>(image.constData())),
                                     DWORD(image.size()), TRUE, 0x00030000, entry.width, entry.height, 0);
        QVERIFY2(icon != nullptr, qPrintable(QStringLiteral("%1 px image not readable").arg(entry.width)));
        ICONINFO info{};
        QVERIFY(GetIconInfo(icon, &info));
        BITMAP bitmap{};
        QVERIFY(GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap) >
                0);
        QCOMPARE(int(bitmap.bmWidth), entry.width);
        if (info.hbmColor != nullptr)
            DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
    std::sort(sides.begin(), sides.end());
    QCOMPARE(sides, (QList<int>{16, 24, 32, 48, 256}));
}

void tst_ExeResources::manifest_data()
{
    addProgramColumns();
    addProgramRows();
}

void tst_ExeResources::manifest()
{
    QFETCH(QString, program);

    const ResourceModule module(programPath(program));
    QVERIFY(module.loaded());
    // The loader reads the manifest of a program from resource 1 of the manifest type, and only there.
    QCOMPARE(module.names(kManifestType), QStringList{QStringLiteral("#1")});
    const ManifestFacts facts = readManifest(module.bytes(kManifestType, kProgramManifest));
    QVERIFY2(facts.xmlError.isEmpty(), qPrintable(facts.xmlError));

    QCOMPARE(facts.ownVersion, QStringLiteral(VQN_EXPECTED_VERSION ".0"));
    QCOMPARE(facts.executionLevel, QStringLiteral("asInvoker"));
    QCOMPARE(facts.uiAccess, QStringLiteral("false"));
    const QSet<QString> windows7To11 = {
        QStringLiteral("{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"), // 7
        QStringLiteral("{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"), // 8
        QStringLiteral("{1f676c76-80e1-4239-95bb-83d0f6d0da78}"), // 8.1
        QStringLiteral("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), // 10 and 11
    };
    QCOMPARE(facts.supportedOs, windows7To11);
    // Per-monitor (v1): what Qt 5.15's Windows platform asks for at start-up.
    QCOMPARE(facts.dpiAware, QStringLiteral("true/pm"));
    QCOMPARE(facts.commonControlsVersion, QStringLiteral("6.0.0.0"));
    QCOMPARE(facts.commonControlsToken, QStringLiteral("6595b64144ccf1df"));
}

void tst_ExeResources::manifestAcceptedByWindows_data()
{
    addProgramColumns();
    addProgramRows();
}

void tst_ExeResources::manifestAcceptedByWindows()
{
    QFETCH(QString, program);

    // The activation context the loader builds from the manifest at start: a manifest it
    // refuses stops the program before its first line.
    const std::wstring path = nativePath(programPath(program));
    ACTCTXW context{};
    context.cbSize = sizeof context;
    context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    context.lpSource = path.c_str();
    context.lpResourceName = kProgramManifest;
    HANDLE handle = CreateActCtxW(&context);
    QVERIFY2(handle != INVALID_HANDLE_VALUE, qPrintable(QStringLiteral("error %1").arg(GetLastError())));
    ReleaseActCtx(handle);
}

QTEST_GUILESS_MAIN(tst_ExeResources)
#include "tst_exeresources.moc"
