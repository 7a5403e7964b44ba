// The sync service against the in-memory record store: what the user reads after each kind of
// outcome, when a failed run is retried, how requests are batched, the manifest's one retry, and
// the faults of two devices that must neither lose nor resurrect an item.
#include "CountingStore.h"
#include "SyncRig.h"
#include "TmpfsMount.h"
#include "model/TodosFileReading.h"
#include "sync/RecordFields.h"
#include "sync/RecordMapper.h"
#include "sync/RecordStoreConfig.h"
#include "sync/SyncBookkeeping.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>
#include <sys/inotify.h>
#include <unistd.h>

using Op = MemoryRecordStore::Operation;
using Fault = MemoryRecordStore::Fault;

namespace {

RecordError storeError(RecordFailure failure, std::optional<double> retryAfter = std::nullopt)
{
    return RecordError{failure, QStringLiteral("scripted"), retryAfter, {}};
}

Fault fault(Fault::Kind kind, RecordFailure failure, std::optional<double> retryAfter = std::nullopt, int item = 0)
{
    return Fault{kind, storeError(failure, retryAfter), item};
}

const QString changedElsewhere =
    QStringLiteral("Another computer was syncing at the same time \u2014 retrying shortly.");

// A valid to-do record as another device would have stored it.
void plantTodo(MemoryRecordStore& records, const QUuid& id, const QString& title, Date at)
{
    TaskItem t;
    t.id = id;
    t.title = title;
    t.time = TaskItem::anytime;
    t.createdAt = at;
    t.updatedAt = at;
    CloudRecord record(RecordMapper::taskRecordType, uuidText(id));
    RecordMapper::apply(t, record);
    records.plant(record.recordType(), record.recordName(),
                  RecordFields::applyPatch("{}", RecordFields::patch(record)));
}

// The stored fields of a valid to-do of long ago, with `key` set to `value` as it is stored.
QByteArray todoFieldsWith(const char* key, const QJsonValue& value)
{
    TaskItem t;
    t.title = QStringLiteral("theirs");
    t.time = TaskItem::anytime;
    t.createdAt = t.updatedAt = 1000;
    CloudRecord record(RecordMapper::taskRecordType, QStringLiteral("unused"));
    RecordMapper::apply(t, record);
    QJsonObject fields = QJsonDocument::fromJson(RecordFields::applyPatch("{}", RecordFields::patch(record))).object();
    fields.insert(QLatin1String(key), value);
    return QJsonDocument(fields).toJson(QJsonDocument::Compact);
}

void plantManifest(MemoryRecordStore& records, const QStringList& taskIds, const QStringList& noteIds = {})
{
    QStringList tasks = taskIds;
    tasks.sort();
    QStringList notes = noteIds;
    notes.sort();
    records.plant(SyncService::manifestRecordType, SyncService::manifestRecordName,
                  QStringLiteral(R"({"taskIds":["s","%1"],"noteIds":["s","%2"],"stoppedSeriesIds":["s",""],)"
                                 R"("deletedSeriesIds":["s",""]})")
                      .arg(tasks.join(u','), notes.join(u','))
                      .toUtf8());
}

// `count` to-dos of another device, each listed in the manifest.
void plantListedTodos(MemoryRecordStore& records, int count)
{
    QStringList ids;
    for (int i = 0; i < count; ++i)
        ids.append(uuidText(QUuid::createUuid()));
    for (const QString& id : ids)
        plantTodo(records, parseUuid(id).value(), QStringLiteral("remote"), 1000);
    plantManifest(records, ids);
}

// What the device holds is what its to-do file says, and what another device reads back.
void verifySavedAndSent(SyncDevice& a, MemoryRecordStore& records)
{
    a.store().core().waitForWrites();
    QFile file(a.fixture.file(TodoStore::fileName));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(decodeTodosFileText(file.readAll()) == a.store().todos().todos());
    SyncDevice b(&records);
    QVERIFY(b.run());
    std::vector<TaskItem> here = a.store().todos().todos().toVector(), there = b.store().todos().todos().toVector();
    const auto byId = [](const TaskItem& l, const TaskItem& r) { return l.id.toString() < r.id.toString(); };
    std::sort(here.begin(), here.end(), byId);
    std::sort(there.begin(), there.end(), byId);
    QVERIFY(here == there);
    QCOMPARE(b.store().notes().notes().size(), a.store().notes().notes().size());
}

} // namespace

class SyncServiceTest : public QObject {
    Q_OBJECT

private slots:
    // The one setting that picks the store: SQLite by default or by path, PostgreSQL by address or
    // service; a secret in it is refused and never repeated; whatever remote server libpq will
    // really reach (through a service entry or PGHOST too) gets verify-full unless a mode is chosen.
    void recordStoreSetting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("pgHost");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("contains");
        QTest::addColumn<QString>("lacks");
        using K = RecordStoreChoice::Kind;
        const auto row = [](const char* name, const char* text, K kind, const char* contains, const char* lacks,
                            const char* pgHost = "") {
            QTest::newRow(name) << QString::fromLatin1(text) << QByteArray(pgHost) << int(kind)
                                << QString::fromLatin1(contains) << QString::fromLatin1(lacks);
        };
        row("nothing", "", K::sqlite, "/default.sqlite", "");
        row("a path", " /srv/q/../records.sqlite ", K::sqlite, "/srv/records.sqlite", "");
        row("a relative path", "records.sqlite", K::invalid, "", "");
        row("remote server", "postgresql://sync@db.example.org/quill", K::postgresql, "sslmode='verify-full'", "");
        row("remote server, own ssl mode", "postgresql://db.example.org/quill?sslmode=require", K::postgresql,
            "connect_timeout='10'", "verify-full");
        row("local socket", "postgresql:///quill?host=/run/postgresql", K::postgresql, "dbname='quill'", "sslmode");
        row("no host, PGHOST remote", "postgresql:///quill", K::postgresql, "sslmode='verify-full'", "",
            "db.example.org");
        row("no host, PGHOST a socket", "postgresql:///quill", K::postgresql, "dbname='quill'", "sslmode",
            "/run/postgresql");
        row("remote name at a loopback address", "postgresql://db.example.org/q?hostaddr=127.0.0.1", K::postgresql,
            "sslmode='verify-full'", "");
        row("service to a remote server", "service=remote", K::postgresql, "sslmode='verify-full'", "");
        row("service choosing its mode", "service=chosen", K::postgresql, "service='chosen'", "verify-full");
        row("service to a local socket", "service=local", K::postgresql, "service='local'", "sslmode");
        row("service with its own time-out", "service=chosen", K::postgresql, "service", "connect_timeout");
        row("unknown service", "service=nowhere", K::invalid, "", "");
        row("password in the address", "postgresql://me:secret@db.example.org/quill", K::invalid, "", "secret");
        row("password as a parameter", "service=remote password=secret", K::invalid, "", "secret");
        row("key password as a parameter", "service=remote sslpassword=secret", K::invalid, "", "secret");
        row("unreadable", "postgresql://me:secret@[", K::invalid, "", "secret");
    }
    void recordStoreSetting()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, pgHost);
        QFETCH(int, kind);
        QFETCH(QString, contains);
        QFETCH(QString, lacks);
        QTemporaryDir folder;
        QFile services(folder.filePath(QStringLiteral("services.conf")));
        QVERIFY(services.open(QIODevice::WriteOnly));
        services.write("[remote]\nhost=db.example.org\ndbname=quill\n"
                       "[chosen]\nhost=db.example.org\nsslmode=require\nconnect_timeout=3\n"
                       "[local]\nhost=/run/postgresql\n");
        services.close();
        qputenv("PGSERVICEFILE", QFile::encodeName(services.fileName()));
        if (!pgHost.isEmpty())
            qputenv("PGHOST", pgHost);
        const RecordStoreChoice choice = RecordStoreChoice::parse(text, QStringLiteral("/default.sqlite"));
        qunsetenv("PGHOST");
        qunsetenv("PGSERVICEFILE");
        QCOMPARE(int(choice.kind), kind);
        QVERIFY2(choice.location.contains(contains), qPrintable(choice.location));
        QVERIFY2(choice.error.isEmpty() == (kind != int(RecordStoreChoice::Kind::invalid)), qPrintable(choice.error));
        if (!lacks.isEmpty())
            QVERIFY2(!choice.location.contains(lacks) && !choice.error.contains(lacks), qPrintable(choice.location));
    }

    // Every way a run can end, as the Settings page shows it, and the retry it leaves behind.
    void runOutcomes_data()
    {
        QTest::addColumn<int>("accountStatus");
        QTest::addColumn<int>("kind"); // -1: no fault
        QTest::addColumn<int>("failure");
        QTest::addColumn<double>("retryAfter"); // < 0: none suggested
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("lastError");
        QTest::addColumn<int>("retrySeconds"); // -1: no retry
        const QString failed = QStringLiteral("Sync didn't finish");
        const QString offline = QStringLiteral("Can't reach the sync database \u2014 sync will retry automatically.");
        const QString busy = QStringLiteral("The sync database is busy \u2014 sync will retry automatically.");
        const QString generic = QStringLiteral("Sync didn't finish. It will try again at the next sync.");
        const auto row = [&](const char* name, RecordFailure failure, double after, const QString& text, int retry,
                             Fault::Kind kind = Fault::Kind::beforeCommit) {
            QTest::newRow(name) << 1 << int(kind) << int(failure) << after << failed << text << retry;
        };
        QTest::newRow("success") << 1 << -1 << 0 << -1.0 << QStringLiteral("Synced at 10:00 AM") << QString() << -1;
        const QString unavailable = QStringLiteral("Sync database unavailable");
        QTest::newRow("no account") << 3 << -1 << 0 << -1.0 << unavailable
                                    << QStringLiteral("The sync database knows no account for you. Check its setting.")
                                    << -1;
        QTest::newRow("status outside the table")
            << 7 << -1 << 0 << -1.0 << unavailable << QStringLiteral("The sync database is not available (status 7).")
            << -1;
        row("network unavailable", RecordFailure::unreachable, -1, offline, 30);
        row("rate limited, 2 s suggested", RecordFailure::busy, 2, busy, 5);
        row("rate limited, 900 s suggested", RecordFailure::busy, 900, busy, 300);
        row("rate limited, none suggested", RecordFailure::busy, -1, busy, 30);
        row("starting up, 42.5 s", RecordFailure::startingUp, 42.5,
            QStringLiteral("The sync database is starting up \u2014 sync will retry in a moment."), 43);
        row("changed elsewhere", RecordFailure::changedOnServer, -1, changedElsewhere, 30);
        row("disk full", RecordFailure::storageFull, -1,
            QStringLiteral("The sync database's disk is full, so sync is paused."), -1);
        row("login refused", RecordFailure::notAuthenticated, -1,
            QStringLiteral("The sync database refused the login. Check its user and password."), -1);
        row("partial failure of a missing item", RecordFailure::unknownItem, -1, generic, -1,
            Fault::Kind::partialFailure);
        row("partial failure naming a busy item", RecordFailure::busy, -1, busy, -1, Fault::Kind::partialFailure);
        row("partial failure without items", RecordFailure::partial, -1,
            QStringLiteral("Some items didn't sync. It will try again at the next sync."), -1);
        row("internal error", RecordFailure::internal, -1, generic, -1);
        row("an item the store can never hold", RecordFailure::invalidRecord, -1,
            QStringLiteral("The sync database refused a to-do or note, so sync is paused until it changes."), -1);
        row("an item too large", RecordFailure::tooLarge, -1,
            QStringLiteral("The sync database refused a to-do or note, so sync is paused until it changes."), -1);
        row("connection lost", RecordFailure::connectionLost, -1, offline, 30);
        row("not permitted", RecordFailure::notPermitted, -1, generic, -1);
    }
    void runOutcomes()
    {
        QFETCH(int, accountStatus);
        QFETCH(int, kind);
        QFETCH(int, failure);
        QFETCH(double, retryAfter);
        MemoryRecordStore records;
        records.setAccountStatus(accountStatus);
        if (kind >= 0)
            records.scriptFault(Op::fetch, fault(Fault::Kind(kind), RecordFailure(failure),
                                                 retryAfter >= 0 ? std::optional(retryAfter) : std::nullopt));
        SyncDevice device(&records);
        QVERIFY(device.run());

        QTEST(device.sync->statusMessage(), "status");
        QTEST(device.sync->lastErrorText(), "lastError");
        QCOMPARE(device.sync->isSyncAvailable(), accountStatus == 1);
        QFETCH(int, retrySeconds);
        QCOMPARE(device.sync->retryTimer().isActive(), retrySeconds >= 0);
        if (retrySeconds >= 0)
            QCOMPARE(device.sync->retryTimer().interval(), retrySeconds * 1000);
    }

    // What a run received but could not write here is no success: the message names the file
    // and the disk's reason, the run is tried again within minutes, and nothing is lost: the
    // store keeps what was received and the next run writes it.
    void localWriteFailureSaysWhatFailed_data()
    {
        QTest::addColumn<bool>("losing");
        QTest::newRow("write refused") << false;
        QTest::newRow("bytes lost on the way to the disk") << true;
    }
    void localWriteFailureSaysWhatFailed()
    {
        QFETCH(bool, losing);
        MemoryRecordStore records;
        SyncDevice a(&records);
        const TaskItem shared = a.addTodo(QStringLiteral("from the other machine"));
        QVERIFY(a.run());
        SyncDevice b(&records);
        (losing ? b.fixture.losing : b.fixture.failing) = QStringList{QStringLiteral("todos.json")};
        const auto fileHoldsIt = [&b, &shared] {
            QFile file(b.fixture.file(QStringLiteral("todos.json")));
            return file.open(QIODevice::ReadOnly) && file.readAll().contains(shared.title.toUtf8());
        };
        QVERIFY(b.run());
        b.store().core().waitForWrites();
        QTRY_VERIFY_WITH_TIMEOUT(!b.sync->lastErrorText().isEmpty(), 30000);

        const QString message = b.sync->lastErrorText();
        QVERIFY2(message.contains(QLatin1String("todos.json")), qPrintable(message));
        QVERIFY2(!message.contains(QLatin1String("Unknown error")), qPrintable(message));
        QVERIFY(b.sync->retryTimer().isActive());
        QVERIFY(b.sync->retryTimer().interval() < 300 * 1000);
        QVERIFY(b.todo(shared.id));
        QVERIFY(!fileHoldsIt());

        b.fixture.failing.clear();
        b.fixture.losing.clear();
        QVERIFY(b.run());
        b.store().core().waitForWrites();
        QCoreApplication::sendPostedEvents();
        QVERIFY(b.sync->lastErrorText().isEmpty());
        QVERIFY(!b.store().core().lastError());
        QVERIFY(b.todo(shared.id));
        QVERIFY(fileHoldsIt());
    }

    // Another computer's deletions taken in where the to-dos file cannot be written, though the
    // small known-ids file can: the run fails with the disk's reason, and neither restarts before
    // there is room nor the syncs after bring anything deleted back, on either computer.
    void deletionsTakenInOnAFullDisk_data()
    {
        QTest::addColumn<bool>("realDisk");
        QTest::newRow("a disk that refuses the to-dos") << false;
        QTest::newRow("a nearly full disk") << true;
    }
    void deletionsTakenInOnAFullDisk()
    {
        QFETCH(bool, realDisk);
        QTemporaryDir root;
        std::optional<TmpfsMount> disk;
        QString why;
        if (realDisk && TmpfsMount::enterPrivateNamespace(&why))
            why = disk.emplace(root.filePath(QStringLiteral("disk"))).error;
        QVERIFY2(why.isEmpty(), qPrintable(why));
        const QString folder = disk ? disk->path : root.path();
        MemoryRecordStore records;
        SyncDevice a(&records), b(&records);
        std::unique_ptr<Defaults> known;
        const auto restartB = [&] {
            b.sync.reset();
            b.fixture.dataFolder = folder + QStringLiteral("/data");
            b.fixture.make();
            known = std::make_unique<Defaults>(folder + QStringLiteral("/known.json"));
            b.knownIds = known.get();
            b.connectTo(&records);
        };
        restartB();
        for (int i = 0; i < 60; ++i) // a to-dos file well over the room left
            a.addTodo(QStringLiteral("to-do %1 ").arg(i) + QString(1000, u'n'));
        QVERIFY(a.run() && b.run());
        std::vector<TaskItem> gone(a.store().todos().todos().begin(), a.store().todos().todos().begin() + 3);
        for (const TaskItem& t : gone)
            QVERIFY(a.store().todos().deleteTodo(t));
        QVERIFY(a.run());
        b.store().core().waitForWrites();
        known->waitForWrites();
        if (disk)
            QVERIFY(disk->fill(32 * 1024));
        else
            b.fixture.failing = QStringList{QStringLiteral("todos.json")};
        for (int start = 0; start < 2; ++start, restartB()) {
            QVERIFY(b.run());
            QVERIFY2(b.sync->lastErrorText().contains(
                         realDisk ? QStringLiteral("“todos.json” could not be saved: the disk is full")
                                  : QStringLiteral("“todos.json” could not be saved")),
                     qPrintable(b.sync->lastErrorText()));
            QCOMPARE(b.store().todos().todos().size(), size_t(57));
        }
        QCOMPARE(b.store().todos().todos().size(), size_t(60)); // the file before there was room
        if (disk)
            disk->release();
        b.fixture.failing.clear();
        QVERIFY(b.run() && a.run() && b.run());
        QCOMPARE(b.sync->lastErrorText(), QString());
        restartB();
        for (SyncDevice* device : {&a, &b})
            for (const TaskItem& t : gone)
                QVERIFY(!device->todo(t.id) && device->store().todos().todos().size() == 57);
        b.sync.reset();
    }

    // The first status text: the last success in today's or an earlier day's form.
    void statusAtCreation_data()
    {
        QTest::addColumn<QString>("lastSuccess");
        QTest::addColumn<bool>("withStore");
        QTest::addColumn<QString>("status");
        QTest::newRow("never synced") << QString() << true << QStringLiteral("Not synced yet");
        QTest::newRow("earlier today") << QStringLiteral("2026-12-07T13:05:00Z") << true
                                       << QStringLiteral("Last synced 8:05 AM");
        QTest::newRow("yesterday") << QStringLiteral("2026-12-07T04:59:59Z") << true
                                   << QStringLiteral("Last synced 12/6/26, 11:59 PM");
        QTest::newRow("not a date") << QStringLiteral("yesterday") << true << QStringLiteral("Not synced yet");
        QTest::newRow("no record store") << QStringLiteral("2026-12-07T13:05:00Z") << false
                                         << QStringLiteral("Sync is off: its database setting can't be used.");
    }
    void statusAtCreation()
    {
        QFETCH(QString, lastSuccess);
        QFETCH(bool, withStore);
        MemoryRecordStore records;
        StoreFixture fixture;
        fixture.make();
        if (!lastSuccess.isEmpty())
            fixture.defaults.set(SyncService::lastSuccessKey, lastSuccess);
        SyncEnvironment env{withStore ? &records : nullptr, &fixture.clock, [&fixture] { return fixture.calendar; },
                            nullptr, QStringLiteral("unknown")};
        SyncService sync(fixture.store.get(), fixture.defaults, env);
        QTEST(sync.statusMessage(), "status");
        sync.start();
        QCOMPARE(sync.isSyncing(), withStore);
        QCOMPARE(sync.refreshTimer().isActive(), withStore);
        QVERIFY(waitUntil([&sync] { return !sync.isSyncing(); }));
    }

    // Requests during a run make exactly one more run; the flag stays up from the first to the last.
    // The service may go while its run waits for a record store answer or for a worker's job;
    // the run then ends without touching it. Every worker thread is held, so the run cannot pass
    // its merge, and the service goes after each number of event-loop turns up to that point.
    void serviceGoneMidRun()
    {
        QThreadPool* pool = QThreadPool::globalInstance();
        for (int turns = 0; turns < 24; ++turns) {
            QSemaphore held;
            const int threads = pool->maxThreadCount();
            for (int i = 0; i < threads; ++i)
                pool->start([&held] { held.acquire(); });
            {
                MemoryRecordStore records;
                SyncDevice device(&records);
                device.addTodo(QStringLiteral("in the run"));
                device.sync->syncNow();
                for (int i = 0; i < turns; ++i)
                    QCoreApplication::processEvents();
                device.fixture.store->core().setCloudSync(nullptr);
                device.sync.reset();
                held.release(threads);
                pool->waitForDone();
                QCoreApplication::processEvents();
            }
            QCoreApplication::processEvents();
        }
    }

    void requestsDuringARunCoalesce()
    {
        MemoryRecordStore records;
        SyncDevice device(&records);
        QSignalSpy runs(device.sync.get(), &SyncService::syncRunStarted);
        QSignalSpy flag(device.sync.get(), &SyncService::isSyncingChanged);
        int asked = 0;
        records.beforeRequest = [&](Op) {
            if (asked < 3 && runs.count() == 1) {
                ++asked;
                device.sync->syncNow();
            }
        };
        QVERIFY(device.run());
        QCOMPARE(asked, 3);
        QCOMPARE(runs.count(), 2);
        QCOMPARE(flag.count(), 2);
    }

    // A change of account or environment forgets what was known of the old store, the same one
    // keeps it; deletions not yet sent are kept either way.
    void accountKey_data()
    {
        QTest::addColumn<QString>("storedKey");
        QTest::addColumn<QString>("environment");
        QTest::addColumn<bool>("reset");
        QTest::newRow("first run") << QString() << QStringLiteral("unknown") << false;
        QTest::newRow("same account") << QStringLiteral("unknown|memory-user") << QStringLiteral("unknown") << false;
        QTest::newRow("other environment")
            << QStringLiteral("unknown|memory-user") << QStringLiteral("Production") << true;
    }
    void accountKey()
    {
        QFETCH(QString, storedKey);
        QFETCH(QString, environment);
        QFETCH(bool, reset);
        MemoryRecordStore records;
        records.scriptFault(Op::fetch,
                            fault(Fault::Kind::beforeCommit, RecordFailure::internal)); // stop after the check
        SyncDevice device(&records, environment);
        const QStringList history{SyncService::knownTasksKey, SyncService::knownNotesKey};
        const QStringList pending{SyncService::pendingTaskDeletes, SyncService::pendingNoteDeletes};
        for (const QString& key : history + pending)
            device.defaults().setUuidSet(key, {QUuid::createUuid()});
        if (!storedKey.isEmpty())
            device.defaults().set(SyncService::accountKeyKey, storedKey);
        QVERIFY(device.run());
        for (const QString& key : history)
            QCOMPARE(device.defaults().contains(key), !reset);
        for (const QString& key : pending)
            QCOMPARE(device.defaults().uuidSet(key).size(), 1);
        QCOMPARE(device.defaults().string(SyncService::accountKeyKey), environment + QStringLiteral("|memory-user"));
    }

    // Deletions made while the old store was in use reach the store the device switches to:
    // a copy there is deleted, and nothing deleted comes back.
    void switchingStoresKeepsDeletions_data()
    {
        QTest::addColumn<bool>("newStoreHasThem");
        QTest::newRow("new store holds the deleted items") << true;
        QTest::newRow("new store never had them") << false;
    }
    void switchingStoresKeepsDeletions()
    {
        QFETCH(bool, newStoreHasThem);
        MemoryRecordStore first;
        MemoryRecordStore second;
        second.setUserRecordName(QStringLiteral("second-user"));
        SyncDevice device(&first);
        const TaskItem todo = device.addTodo(QStringLiteral("gone"));
        const Note note = device.addNote(QStringLiteral("gone too"));
        const TaskItem kept = device.addTodo(QStringLiteral("kept"));
        if (newStoreHasThem) {
            device.connectTo(&second);
            QVERIFY(device.run());
        }
        device.connectTo(&first);
        QVERIFY(device.run());

        device.store().todos().deleteTodo(todo);
        device.store().notes().deleteNote(note.id);
        device.connectTo(&second);
        QVERIFY(device.run());
        QCOMPARE(device.sync->statusMessage().left(9), QStringLiteral("Synced at"));
        QVERIFY(!second.peek(uuidText(todo.id)));
        QVERIFY(!second.peek(uuidText(note.id)));
        QVERIFY(second.peek(uuidText(kept.id)));
        QCOMPARE(listedIds(second, "taskIds"), QStringList(uuidText(kept.id)));
        QVERIFY(!device.todo(todo.id));
        QVERIFY(device.store().notes().notes().empty());
        QVERIFY(device.defaults().uuidSet(SyncService::pendingTaskDeletes).isEmpty());
        QVERIFY(device.defaults().uuidSet(SyncService::pendingNoteDeletes).isEmpty());
    }

    // A run rewrites the preferences file at most four times whatever the number of items (not once per
    // chunk of records); counted as the file's replacements and its making, which the kernel reports.
    void preferenceWritesDoNotGrowWithItems()
    {
        std::vector<int> writes;
        for (const int items : {10, 900}) {
            MemoryRecordStore records;
            SyncDevice device(&records);
            for (int i = 0; i < items; ++i)
                (i % 3 ? device.addTodo(QStringLiteral("t%1").arg(i)).id : device.addNote(QStringLiteral("n")).id);
            const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            QVERIFY(watch >= 0);
            QVERIFY(::inotify_add_watch(watch, QFile::encodeName(device.fixture.folder.path()).constData(),
                                        IN_MOVED_TO | IN_CREATE) >= 0);
            QVERIFY(device.run());
            QVERIFY(device.sync->lastError() == std::nullopt);
            device.defaults().waitForWrites();
            int replaced = 0;
            alignas(inotify_event) char buffer[64 * 1024];
            for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
                for (char* p = buffer; p < buffer + n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(p);
                    // A first write may make the file in place (an unnamed file linked in).
                    if (event->len && (event->mask & (IN_MOVED_TO | IN_CREATE)) &&
                        qstrcmp(event->name, "defaults.json") == 0)
                        ++replaced;
                    p += sizeof(inotify_event) + event->len;
                }
            ::close(watch);
            writes.push_back(replaced);
        }
        // A handful whatever the number of items: for the account, the ids read, the records sent
        // and the run's end. Fewer when a write still waiting is replaced by the next, which a
        // busy machine may never let happen.
        for (const int replaced : writes)
            QVERIFY2(replaced >= 1 && replaced <= 6, qPrintable(QString::number(replaced)));
    }

    // The sets of known ids live in a file of their own: the preferences file, rewritten at every
    // change of a setting, stays small however many items there are, sets an earlier version kept
    // among the preferences move over (and win over a file that version did not keep up), and
    // what they say keeps its meaning (an item deleted elsewhere is dropped here). At its end this
    // version leaves them among the preferences again, for an earlier version started next.
    void knownIdsKeptApart_data()
    {
        QTest::addColumn<bool>("earlierVersion"); // the sets start among the preferences
        QTest::addColumn<bool>("alreadyMoved");   // the own file holds them already
        QTest::addColumn<bool>("fileBehind");     // the own file lacks the deleted id
        QTest::newRow("a first start") << false << false << false;
        QTest::newRow("sets of an earlier version") << true << false << false;
        QTest::newRow("moved before, a stale copy left") << true << true << false;
        QTest::newRow("an earlier version ran after this one") << true << true << true;
    }
    // What a run notes of the known ids between two writes of their file is kept in a journal: read
    // back after the program ended at any point, never more than the file and journal both said.
    void knownIdsJournal_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("ended before a fold") << QString();
        QTest::newRow("last entry torn") << QStringLiteral("torn");
        QTest::newRow("file written whole since") << QStringLiteral("stale");
        QTest::newRow("folded after many entries") << QStringLiteral("fold");
        QTest::newRow("an earlier version ran, ending with the file's set") << QStringLiteral("earlier");
    }
    void knownIdsJournal()
    {
        QFETCH(QString, damage);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("sync-known-ids.json"));
        const QString key = SyncService::knownTasksKey;
        QSet<QUuid> stored;
        for (int i = 0; i < 300; ++i)
            stored.insert(QUuid::createUuid());
        QSet<QUuid> expected = stored;
        {
            Defaults preferences(folder.filePath(QStringLiteral("defaults.json")));
            Defaults known(path);
            SyncBookkeeping bookkeeping(preferences, &known);
            bookkeeping.writeIdSet(key, stored);
            const QUuid added = QUuid::createUuid(), gone = *stored.begin();
            QVERIFY(bookkeeping.noteKnown(key, {added}, {}));
            QVERIFY(bookkeeping.noteKnown(key, {}, {gone}));
            expected = stored - QSet<QUuid>{gone} + QSet<QUuid>{added};
            while (damage == QLatin1String("fold") && !bookkeeping.journalDue()) {
                const QSet<QUuid> more{QUuid::createUuid(), QUuid::createUuid()};
                QVERIFY(bookkeeping.noteKnown(key, more, {}));
                expected += more;
            }
            if (damage == QLatin1String("fold")) {
                const auto writing = bookkeeping.startWriting({{key, bookkeeping.idSet(key), false, true}});
                SyncBookkeeping::encode(*writing);
                bookkeeping.finishWriting(*writing);
                known.waitForWrites();
                QVERIFY(!QFile::exists(bookkeeping.journalPath()));
                QCOMPARE(Defaults(path).uuidSet(key), expected); // the file alone, as an earlier version reads it
            }
            QCOMPARE(bookkeeping.idSet(key), expected);
        } // ended as by a kill: nothing folded on the way out
        QFile journal(path + QStringLiteral(".journal"));
        if (damage == QLatin1String("torn")) {
            QVERIFY(journal.open(QIODevice::Append));
            journal.write("0123456789abcdef {\"state\":");
            journal.close();
        } else if (damage == QLatin1String("stale")) {
            // Written whole with another set, the journal not yet emptied: the file alone counts.
            Defaults whole(path);
            whole.set(QStringLiteral("sync.knownIdsJournal.v1"), QStringLiteral("later"));
            whole.setUuidSet(key, stored);
            expected = stored;
        } else if (damage == QLatin1String("earlier")) {
            // It started from the copy among the preferences, which was the file's set, and left
            // the same set with a mark gone stale. What it kept is the truth, not this journal.
            Defaults preferences(folder.filePath(QStringLiteral("defaults.json")));
            preferences.setUuidSet(key, stored);
            preferences.set(key + QStringLiteral(".copy"), QStringLiteral("0A1B"));
            expected = stored;
        }
        for (int start = 0; start < 2; ++start) {
            Defaults preferences(folder.filePath(QStringLiteral("defaults.json")));
            Defaults known(path);
            SyncBookkeeping bookkeeping(preferences, &known);
            QCOMPARE(bookkeeping.idSet(key), expected);
            // Entries after a torn one are read too.
            const QUuid later = QUuid::createUuid();
            QVERIFY(bookkeeping.noteKnown(key, {later}, {}));
            expected.insert(later);
        }
    }

    // An item deleted while a run that sends one change fetches is not sent back by that run.
    void deletedDuringAOneChangeRun()
    {
        MemoryRecordStore records;
        SyncDevice device(&records), other(&records);
        QVERIFY(device.run());
        const Note note = device.addNote(QStringLiteral("short-lived"));
        bool deleted = false;
        records.beforeRequest = [&](Op op) {
            if (op == Op::fetch && !std::exchange(deleted, true))
                device.store().notes().deleteNote(note.id);
        };
        QVERIFY(device.run());
        records.beforeRequest = nullptr;
        QVERIFY(deleted && device.store().notes().notes().empty());
        QVERIFY(!records.peek(uuidText(note.id)));
        QVERIFY(!listedIds(records, "noteIds").contains(uuidText(note.id)));
        QVERIFY(device.run() && other.run());
        QVERIFY(other.store().notes().notes().empty());
        QVERIFY(device.sync->idSet(SyncService::pendingNoteDeletes).isEmpty());
    }

    // Another device writes between this run's writes: the run cannot vouch for the record store
    // as it leaves it, and the next run reads everything and takes the change in.
    void aWriteAmongThisRunsIsSeen()
    {
        MemoryRecordStore records;
        SyncDevice device(&records);
        const TaskItem theirs = device.addTodo(QStringLiteral("theirs"));
        TaskItem mine = device.addTodo(QStringLiteral("mine"));
        QVERIFY(device.run() && device.run());
        device.fixture.clock.advance(60);
        mine.title = QStringLiteral("mine, edited");
        QVERIFY(device.store().todos().upsertTodo(mine));
        bool planted = false;
        records.beforeRequest = [&](Op op) {
            if (op == Op::modify && !std::exchange(planted, true))
                plantTodo(records, theirs.id, QStringLiteral("changed elsewhere"), device.fixture.clock.now() + 30);
        };
        QVERIFY(device.run());
        records.beforeRequest = nullptr;
        QVERIFY(planted);
        QVERIFY(device.run());
        QCOMPARE(device.todo(theirs.id)->title, QStringLiteral("changed elsewhere"));
        QCOMPARE(records.peek(uuidText(mine.id))->string(QStringLiteral("title")), mine.title);
    }

    void knownIdsKeptApart()
    {
        QFETCH(bool, earlierVersion);
        QFETCH(bool, alreadyMoved);
        QFETCH(bool, fileBehind);
        MemoryRecordStore records;
        SyncDevice other(&records);
        SyncDevice device(&records);
        const QString knownPath = device.fixture.folder.filePath(QStringLiteral("sync-known-ids.json"));
        QStringList ids;
        for (int i = 0; i < 300; ++i)
            ids.append(uuidText(device.addTodo(QStringLiteral("t%1").arg(i)).id));
        QVERIFY(device.run());
        QVERIFY(other.run());
        // What the device knew, where an earlier version kept it.
        const QSet<QUuid> known = device.sync->idSet(SyncService::knownTasksKey);
        QCOMPARE(known.size(), 300);
        if (!earlierVersion)
            device.defaults().remove(SyncService::knownTasksKey);
        {
            Defaults ownFile(knownPath);
            if (alreadyMoved)
                ownFile.setUuidSet(SyncService::knownTasksKey,
                                   fileBehind ? known - QSet<QUuid>{*parseUuid(ids.front())} : known);
        }
        if (fileBehind) // the mark this version left with its copy, which the earlier one changed
            device.defaults().set(SyncService::knownTasksKey + QStringLiteral(".copy"), QStringLiteral("0A1B"));

        Defaults knownIds(knownPath);
        device.knownIds = &knownIds;
        device.connectTo(&records);
        QCOMPARE(device.defaults().contains(SyncService::knownTasksKey), false);
        QCOMPARE(knownIds.uuidSet(SyncService::knownTasksKey), earlierVersion ? known : QSet<QUuid>());

        // Another device deletes one: known here, it goes here too.
        QVERIFY(other.store().todos().deleteTodo(other.todo(parseUuid(ids.front()).value()).value()));
        QVERIFY(other.run());
        QVERIFY(device.run());
        QCOMPARE(device.sync->lastErrorText(), QString());
        QCOMPARE(device.store().todos().todos().size(), size_t(earlierVersion ? 299 : 300));
        QCOMPARE(device.todo(parseUuid(ids.front()).value()).has_value(), !earlierVersion);

        device.defaults().waitForWrites();
        knownIds.waitForWrites();
        // The file and its journal, as the next start reads them.
        Defaults reread(knownPath);
        const SyncBookkeeping stored(device.defaults(), &reread);
        QCOMPARE(stored.idSet(SyncService::knownTasksKey).size(), qsizetype(device.store().todos().todos().size()));
        QVERIFY(!device.defaults().contains(SyncService::knownTasksKey));
        QVERIFY2(QFileInfo(device.defaults().path()).size() < 4096,
                 qPrintable(QString::number(QFileInfo(device.defaults().path()).size())));
        QVERIFY(QFileInfo(knownPath).size() > 299 * 37);
        QCOMPARE(stored.idSet(SyncService::knownTasksKey), device.sync->idSet(SyncService::knownTasksKey));

        // Another account: what was known of the old one is forgotten, in the own file too.
        device.connectTo(&records, QStringLiteral("Production"));
        QVERIFY(device.run());
        knownIds.waitForWrites();
        QCOMPARE(Defaults(knownPath).uuidSet(SyncService::knownTasksKey).size(),
                 qsizetype(device.store().todos().todos().size()));
        QVERIFY(!device.defaults().contains(SyncService::knownTasksKey));

        // An earlier version started next finds what this one knew, and drops what goes elsewhere.
        device.sync.reset();
        device.knownIds = nullptr;
        device.connectTo(&records, QStringLiteral("Production"));
        const TaskItem gone = other.store().todos().todos().front();
        QVERIFY(other.store().todos().deleteTodo(gone));
        QVERIFY(other.run() && device.run() && other.run());
        QVERIFY(!device.todo(gone.id) && !other.todo(gone.id));
    }

    // A run's bookkeeping (sets of every known id, a megabyte at twenty thousand) is written on the
    // writing thread, never while the window waits, and what reaches the file is the set the run
    // keeps: at a device's first run, after sending what is new here, after taking in what another
    // device sent, and after a run with nothing to do.
    void bookkeepingIsWrittenOffTheMainThread_data()
    {
        QTest::addColumn<bool>("firstRun"); // the device's first, which notes the account too
        QTest::addColumn<int>("newHere");
        QTest::addColumn<int>("newElsewhere");
        QTest::newRow("first run") << true << 300 << 0;
        QTest::newRow("sending what is new here") << false << 300 << 0;
        QTest::newRow("taking in what another device sent") << false << 0 << 300;
        QTest::newRow("nothing new") << false << 0 << 0;
    }
    void bookkeepingIsWrittenOffTheMainThread()
    {
        QFETCH(bool, firstRun);
        QFETCH(int, newHere);
        QFETCH(int, newElsewhere);
        MemoryRecordStore records;
        SyncDevice device(&records);
        SyncDevice other(&records);
        device.addTodo(QStringLiteral("first"));
        if (!firstRun)
            QVERIFY(device.run());
        QVERIFY(other.run());
        for (int i = 0; i < newHere; ++i)
            device.addTodo(QStringLiteral("here %1").arg(i));
        for (int i = 0; i < newElsewhere; ++i)
            other.addTodo(QStringLiteral("elsewhere %1").arg(i));
        QVERIFY(other.run());
        QThread* const mainThread = QThread::currentThread();
        std::atomic<int> onMainThread{0};
        device.defaults().setSaveFiles([&](const QString& path) {
            if (QFileInfo(path).fileName() == QLatin1String("defaults.json") && QThread::currentThread() == mainThread)
                ++onMainThread;
            return std::make_unique<QSaveFile>(path);
        });
        QVERIFY(device.run());
        QVERIFY(device.sync->lastError() == std::nullopt);
        device.defaults().waitForWrites();
        QCOMPARE(onMainThread.load(), 0);
        QSet<QUuid> all;
        for (const TaskItem& t : device.store().todos().todos())
            all.insert(t.id);
        QCOMPARE(all.size(), 1 + newHere + newElsewhere);
        QCOMPARE(device.defaults().uuidSet(SyncService::knownTasksKey), all);
        Defaults onDisk(device.defaults().path());
        QCOMPARE(onDisk.uuidSet(SyncService::knownTasksKey), all);
    }

    // What a run that read every record freed is given back to the system after it and after the
    // run that follows (part of it is freed only after the run ends), also when it failed part-way,
    // each time once the record store dropped its cache and once the run's data were freed. Runs
    // that find nothing to read free too little to be worth a walk through the heap.
    void runsGiveBackMemory_data()
    {
        QTest::addColumn<int>("remoteTodos");
        QTest::addColumn<bool>("changesElsewhere"); // else the later runs find nothing to do
        QTest::addColumn<int>("failingRun");        // whose reading of the records fails; 0: none
        QTest::addColumn<int>("givenBack");         // times after the three runs
        QTest::newRow("a few") << 3 << true << 0 << 3;
        QTest::newRow("a thousand and more") << 1200 << true << 0 << 3;
        QTest::newRow("nothing changed since the first") << 1200 << false << 0 << 2;
        QTest::newRow("the second fails reading") << 1200 << true << 2 << 3;
    }
    void runsGiveBackMemory()
    {
        QFETCH(int, remoteTodos);
        QFETCH(bool, changesElsewhere);
        QFETCH(int, failingRun);
        QFETCH(int, givenBack);
        MemoryRecordStore memory;
        CountingStore records(memory);
        std::atomic<int> trims{0}, trimsBeforeCacheDropped{0};
        MemoryReleaser releaser([&] { trimsBeforeCacheDropped += ++trims > records.released.load(); });
        SyncDevice device(&records);
        device.releaser = &releaser;
        device.connectTo(&records);
        plantListedTodos(memory, remoteTodos);
        for (int run = 1; run <= 3; ++run) {
            if (changesElsewhere)
                plantTodo(memory, QUuid::createUuid(), QStringLiteral("elsewhere"), 2000);
            if (run == failingRun)
                memory.scriptFault(Op::fetch, fault(Fault::Kind::beforeCommit, RecordFailure::internal));
            QVERIFY(device.run());
            QCOMPARE(device.sync->lastError().has_value(), run == failingRun);
            const int expected = std::min(run, givenBack);
            QVERIFY(waitUntil([&] { return trims.load() >= expected; }));
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents();
            releaser.waitForDone();
            QCOMPARE(trims.load(), expected);
        }
        QCOMPARE(int(device.store().todos().todos().size()), remoteTodos);
        QCOMPARE(trimsBeforeCacheDropped.load(), 0);
    }

    // A run under way when the last one's pages are due holds them back until it ends: the trim
    // would hold the heaps while the run's own work waits for them.
    void givingBackWaitsForTheRunUnderWay()
    {
        MemoryRecordStore memory;
        CountingStore records(memory);
        std::atomic<bool> running{false};
        std::atomic<int> trims{0}, trimsInRun{0};
        MemoryReleaser releaser([&] { trimsInRun += int(running.load()), ++trims; });
        SyncDevice device(&records);
        device.releaser = &releaser;
        device.connectTo(&records);
        connect(device.sync.get(), &SyncService::syncRunStarted, this, [&] { running = true; });
        connect(device.sync.get(), &SyncService::syncFinished, this, [&] { running = false; });
        plantListedTodos(memory, 1200);
        records.heldRelease = std::make_shared<QPromise<void>>();
        QVERIFY(device.run()); // it read everything; the store keeps its cache for now
        const std::shared_ptr<QPromise<void>> held = std::exchange(records.heldRelease, nullptr);
        records.heldStamp = std::make_shared<QPromise<StoreAnswer<QString>>>();
        device.sync->syncNow();
        QVERIFY(waitUntil([&] { return records.heldStamp->future().isStarted(); }));
        held->finish();
        for (int turn = 0; turn < 5; ++turn)
            QCoreApplication::processEvents();
        releaser.waitForDone();
        QCOMPARE(trims.load(), 0);
        const std::shared_ptr<QPromise<StoreAnswer<QString>>> stamp = std::exchange(records.heldStamp, nullptr);
        stamp->addResult(StoreAnswer<QString>{}); // not known: the run reads everything again
        stamp->finish();
        QVERIFY(waitUntil([&] { return !device.sync->isSyncing(); }));
        QVERIFY(waitUntil([&] { return trims.load() >= 1; }));
        releaser.waitForDone();
        QCOMPARE(trimsInRun.load(), 0);
        QCOMPARE(int(device.store().todos().todos().size()), 1200);
    }

    // A trim holds up the window's thread: it waits for a pause in what the person does.
    void givingBackWaitsForAPauseInInput()
    {
        MemoryRecordStore memory;
        std::atomic<int> trims{0};
        MemoryReleaser releaser([&] { ++trims; });
        SyncDevice device(&memory);
        device.releaser = &releaser;
        qint64 sinceInput = 19;
        int asked = 0;
        device.sinceLastInputMs = [&] { return ++asked, sinceInput; };
        device.giveBackAfterInputMs = 20;
        device.connectTo(&memory);
        plantListedTodos(memory, 50);
        QVERIFY(device.run());                          // it read everything
        QVERIFY(waitUntil([&] { return asked >= 3; })); // keys keep coming: asked again, no trim
        releaser.waitForDone();
        QCOMPARE(trims.load(), 0);
        sinceInput = 20;
        QVERIFY(waitUntil([&] { return trims.load() == 1; }));
    }

    // The service may go before the record store has dropped its cache after a run: the store's
    // late answer then gives nothing back and stops nothing.
    void serviceGoneBeforeTheCacheIsDropped()
    {
        MemoryRecordStore memory;
        CountingStore records(memory);
        records.heldRelease = std::make_shared<QPromise<void>>();
        std::atomic<int> trims{0};
        MemoryReleaser releaser([&] { ++trims; });
        {
            SyncDevice device(&records);
            device.releaser = &releaser;
            device.connectTo(&records);
            device.addTodo(QStringLiteral("before the service goes"));
            QVERIFY(device.run());
            QCOMPARE(records.released.load(), 1);
            device.fixture.store->core().setCloudSync(nullptr);
            device.sync.reset();
        }
        records.heldRelease->finish();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        releaser.waitForDone();
        QCOMPARE(trims.load(), 0);
    }

    // Deletes go in requests of 200, fetches of 100, saves of 200; missing records are passed over.
    void batches_data()
    {
        QTest::addColumn<int>("pendingDeletes");
        QTest::addColumn<int>("listedRecords");
        QTest::addColumn<int>("missingRecords");
        QTest::addColumn<int>("newTodos");
        QTest::addColumn<std::vector<int>>("fetchSizes");
        QTest::addColumn<std::vector<int>>("modifySizes");
        // The manifest is fetched at the start and again by its save; its save, when it changes, is
        // the last modify.
        QTest::newRow("nothing to do") << 0 << 0 << 0 << 0 << std::vector<int>{1, 1} << std::vector<int>{};
        // The second push sends what is still pending: the first push's ids are cleared only at the end.
        QTest::newRow("450 deletes") << 450 << 0 << 0 << 0 << std::vector<int>{1, 1}
                                     << std::vector<int>{200, 200, 50, 200, 200, 50};
        QTest::newRow("250 listed, 3 missing")
            << 0 << 250 << 3 << 0 << std::vector<int>{1, 100, 100, 50, 1} << std::vector<int>{1};
        QTest::newRow("201 new to-dos") << 0 << 0 << 0 << 201 << std::vector<int>{1, 100, 100, 1, 1}
                                        << std::vector<int>{200, 1, 1};
    }
    void batches()
    {
        QFETCH(int, pendingDeletes);
        QFETCH(int, listedRecords);
        QFETCH(int, missingRecords);
        QFETCH(int, newTodos);
        MemoryRecordStore records;
        SyncDevice device(&records);
        QSet<QUuid> pending;
        for (int i = 0; i < pendingDeletes; ++i)
            pending.insert(QUuid::createUuid());
        device.sync->tasksDeleted(pending);
        QStringList ids;
        for (int i = 0; i < listedRecords; ++i) {
            const QUuid id = QUuid::createUuid();
            ids.append(uuidText(id));
            if (i >= missingRecords)
                plantTodo(records, id, QStringLiteral("remote %1").arg(i), 1000);
        }
        plantManifest(records, ids);
        for (int i = 0; i < newTodos; ++i)
            device.addTodo(QStringLiteral("local %1").arg(i));

        QVERIFY(device.run());
        QCOMPARE(device.sync->lastErrorText(), QString());
        QTEST(records.requestSizes(Op::fetch), "fetchSizes");
        QTEST(records.requestSizes(Op::modify), "modifySizes");
        QCOMPARE(int(device.store().todos().todos().size()), listedRecords - missingRecords + newTodos);
        QCOMPARE(listedIds(records, "taskIds").size(), listedRecords - missingRecords + newTodos);
        QVERIFY(device.sync->idSet(SyncService::pendingTaskDeletes).isEmpty());
    }

    // A run after a finished one sends only what changed since: nothing at all when nothing did,
    // not even the manifest.
    void laterRunSendsOnlyChanges_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<std::vector<int>>("modifySizes");

        QTest::newRow("nothing") << "none" << std::vector<int>{};
        QTest::newRow("a to-do edited here") << "edit" << std::vector<int>{1};
        QTest::newRow("a to-do added here") << "add" << std::vector<int>{2};
        QTest::newRow("a to-do added elsewhere") << "remote" << std::vector<int>{};
    }
    void laterRunSendsOnlyChanges()
    {
        QFETCH(QString, change);
        MemoryRecordStore records;
        SyncDevice device(&records);
        TaskItem kept = device.addTodo(QStringLiteral("kept"));
        const Note note = device.addNote(QStringLiteral("a note"));
        QVERIFY(device.run());
        const int before = records.requestCount(Op::modify);
        if (change == QLatin1String("edit")) {
            device.fixture.clock.advance(60);
            kept.title = QStringLiteral("kept, renamed");
            device.store().todos().upsertTodo(kept);
        } else if (change == QLatin1String("add")) {
            device.addTodo(QStringLiteral("new"));
        } else if (change == QLatin1String("remote")) {
            const QUuid id = QUuid::createUuid();
            plantTodo(records, id, QStringLiteral("from elsewhere"), 1000);
            plantManifest(records, {uuidText(kept.id), uuidText(id)}, {uuidText(note.id)});
        }
        QVERIFY(device.run());
        QCOMPARE(device.sync->lastErrorText(), QString());
        const std::vector<int> sizes = records.requestSizes(Op::modify);
        QTEST(std::vector<int>(sizes.begin() + before, sizes.end()), "modifySizes");
        QCOMPARE(listedIds(records, "taskIds").size(), device.store().todos().todos().size());
    }

    // Another device saves the manifest between our fetch and save (of the record and its page
    // together, then of the whole manifest): once is retried and its ids kept; twice fails the run
    // with the conflict's text and retry.
    void manifestConflict_data()
    {
        QTest::addColumn<int>("conflicts");
        QTest::newRow("one conflict") << 1;
        QTest::newRow("two conflicts") << 2;
    }
    void manifestConflict()
    {
        QFETCH(int, conflicts);
        MemoryRecordStore records;
        SyncDevice device(&records);
        QVERIFY(device.run());
        const TaskItem mine = device.addTodo(QStringLiteral("mine"));
        const QString theirs = uuidText(QUuid::createUuid());
        int planted = 0;
        records.beforeRequest = [&](Op op) {
            const auto manifest = records.peek(SyncService::manifestRecordName);
            const int size = records.requestSizes(Op::modify).back();
            const bool manifestSave =
                op == Op::modify && (size == 2 || (size == 1 && records.peek(uuidText(mine.id)).has_value()));
            if (manifestSave && planted < conflicts) {
                ++planted;
                plantTodo(records, parseUuid(theirs).value(), QStringLiteral("theirs"), 1000);
                plantManifest(records, listedIds(records, "taskIds") + QStringList{theirs});
            }
        };
        QVERIFY(device.run());
        QVERIFY(records.peek(uuidText(mine.id)));
        if (conflicts == 1) {
            QCOMPARE(device.sync->lastErrorText(), QString());
            QCOMPARE(listedIds(records, "taskIds").size(), 2);
            QVERIFY(listedIds(records, "taskIds").contains(uuidText(mine.id)));
        } else {
            QCOMPARE(device.sync->lastErrorText(), changedElsewhere);
            QCOMPARE(device.sync->retryTimer().interval(), 30 * 1000);
        }
        QVERIFY(listedIds(records, "taskIds").contains(theirs));
    }

    // How many pages the manifest's ids take: one while they fit one record, else the fewest that
    // keep every page within its budget, never fewer than were stored; every id on exactly one page.
    void manifestPageLayout_data()
    {
        QTest::addColumn<int>("tasks");
        QTest::addColumn<int>("notes");
        QTest::addColumn<int>("series");
        QTest::addColumn<int>("storedPages");
        QTest::addColumn<qsizetype>("budget");
        QTest::addColumn<int>("pages");
        const qsizetype hundredIds = 100 * 37;
        QTest::newRow("nothing") << 0 << 0 << 0 << 1 << hundredIds << 1;
        QTest::newRow("just fits") << 100 << 0 << 0 << 1 << hundredIds << 1;
        QTest::newRow("one id over") << 101 << 0 << 0 << 1 << hundredIds << 2;
        QTest::newRow("over only with every field") << 40 << 40 << 40 << 1 << hundredIds << 2;
        QTest::newRow("four times over") << 400 << 1 << 0 << 1 << hundredIds << 8;
        QTest::newRow("stored pages stay while over one record") << 150 << 0 << 0 << 4 << hundredIds << 4;
        QTest::newRow("stored pages fold back into one record") << 10 << 0 << 0 << 4 << hundredIds << 1;
        QTest::newRow("stored pages grow by doubling") << 500 << 0 << 0 << 3 << hundredIds << 6;
        QTest::newRow("ten thousand, usual budget") << 10000 << 0 << 0 << 1 << ManifestPages::defaultPageBudget << 1;
        QTest::newRow("twenty thousand, usual budget")
            << 19000 << 1000 << 200 << 2 << ManifestPages::defaultPageBudget << 1;
        QTest::newRow("past one record, usual budget")
            << 22000 << 0 << 0 << 1 << ManifestPages::defaultPageBudget << 32;
        QTest::newRow("a hundred thousand, usual budget")
            << 100000 << 2000 << 500 << 1 << ManifestPages::defaultPageBudget << 128;
        QTest::newRow("more than the most pages hold") << 3000 << 0 << 0 << 1 << qsizetype(37) << 256;
    }
    void manifestPageLayout()
    {
        QFETCH(int, tasks);
        QFETCH(int, notes);
        QFETCH(int, series);
        QFETCH(int, storedPages);
        QFETCH(qsizetype, budget);
        QFETCH(int, pages);
        const qsizetype oneRecordBudget =
            budget == ManifestPages::defaultPageBudget ? ManifestPages::defaultOneRecordBudget : budget;
        // Ids spread evenly over their leading bits, as random ones are on average.
        ManifestPages::IdFields ids;
        const std::array<int, 4> counts{tasks, notes, series, 0};
        for (size_t field = 0; field < counts.size(); ++field)
            for (int i = 0; i < counts[field]; ++i)
                ids[field].insert(QUuid(uint((quint64(i) << 32) / quint64(counts[field])) + uint(field), 0, 0, 0, 0, 0,
                                        0, 0, 0, 0, 0));
        QCOMPARE(ManifestPages::pagesNeeded(ids, storedPages, budget, oneRecordBudget), pages);
        const std::vector<ManifestPages::IdFields> shares = ManifestPages::split(ids, pages);
        QCOMPARE(int(shares.size()), pages);
        for (size_t field = 0; field < counts.size(); ++field) {
            qsizetype placed = 0;
            for (const ManifestPages::IdFields& share : shares)
                placed += share[field].size();
            QCOMPARE(placed, qsizetype(counts[field]));
        }
        if (pages < ManifestPages::maxPages)
            for (const ManifestPages::IdFields& share : shares) {
                qsizetype bytes = 0;
                for (const QSet<QUuid>& field : share)
                    bytes += field.size() * 37;
                QVERIFY(bytes <= (pages == 1 ? oneRecordBudget : budget));
            }
    }

    // An account of any size syncs: the manifest's ids go onto as many pages as keep each within
    // its budget, a small account keeps the one record older copies read, and another device
    // reads every page: what it adds, deletes or (as an older copy) writes onto the first page.
    void manifestOfAnySize_data()
    {
        QTest::addColumn<int>("todos");
        QTest::addColumn<qsizetype>("budget");
        QTest::addColumn<bool>("paged");
        QTest::newRow("small: the one record") << 30 << qsizetype(40 * 37) << false;
        QTest::newRow("over the budget: pages") << 300 << qsizetype(40 * 37) << true;
    }
    void manifestOfAnySize()
    {
        QFETCH(int, todos);
        QFETCH(qsizetype, budget);
        QFETCH(bool, paged);
        MemoryRecordStore records;
        SyncDevice a(&records), b(&records);
        for (SyncDevice* device : {&a, &b}) {
            device->manifestPageBudget = device->manifestOneRecordBudget = budget;
            device->connectTo(&records);
        }
        QStringList ids;
        for (int i = 0; i < todos; ++i)
            ids.append(uuidText(a.addTodo(QStringLiteral("a %1").arg(i)).id));
        const auto checkManifest = [&](const QStringList& expected) {
            QStringList sorted = expected;
            sorted.sort();
            QCOMPARE(allListedIds(records, "taskIds"), sorted);
            const std::vector<CloudRecord> pages = manifestPages(records);
            QCOMPARE(pages.size() > 1, paged);
            QCOMPARE(pages.front().has(ManifestPages::pageCountField), paged);
            for (const CloudRecord& page : pages) {
                qsizetype bytes = 0;
                for (int field = 0; field < ManifestPages::fieldCount; ++field)
                    bytes += page.string(ManifestPages::fieldName(field)).value_or(QString()).size();
                QVERIFY2(bytes <= budget, qPrintable(page.recordName()));
            }
        };
        QVERIFY(a.run());
        QCOMPARE(a.sync->lastErrorText(), QString());
        checkManifest(ids);

        // Another device takes in every page, adds to-dos of its own and deletes some.
        QVERIFY(b.run());
        QCOMPARE(int(b.store().todos().todos().size()), todos);
        for (int i = 0; i < 5; ++i)
            ids.append(uuidText(b.addTodo(QStringLiteral("b %1").arg(i)).id));
        for (int i = 0; i < 10; ++i)
            QVERIFY(b.store().todos().deleteTodo(b.todo(parseUuid(ids.takeFirst()).value()).value()));
        QVERIFY(b.run());
        QCOMPARE(b.sync->lastErrorText(), QString());
        checkManifest(ids);
        QVERIFY(a.run());
        QCOMPARE(int(a.store().todos().todos().size()), ids.size());

        // One to-do added here: its record and the one page that lists it, in one request, written
        // as a full save writes them, so the other device's full run finds nothing to change.
        a.fixture.clock.advance(60);
        ids.append(uuidText(a.addTodo(QStringLiteral("one more")).id));
        const size_t modifiesBefore = records.requestSizes(Op::modify).size();
        QVERIFY(a.run());
        const std::vector<int> sizes = records.requestSizes(Op::modify);
        QCOMPARE(std::vector<int>(sizes.begin() + qsizetype(modifiesBefore), sizes.end()), (std::vector<int>{2}));
        checkManifest(ids);
        QVERIFY(b.run());
        QCOMPARE(records.requestSizes(Op::modify).size(), sizes.size());
        QVERIFY(b.todo(parseUuid(ids.last()).value()));

        // An older copy reads and writes only the first record: every id it holds lands there.
        // Nothing is lost, and the next run puts each id back on its own page.
        CloudRecord first = records.peek(SyncService::manifestRecordName).value();
        first.setString(QStringLiteral("taskIds"), ids.join(u','));
        records.plant(first.recordType(), first.recordName(),
                      RecordFields::applyPatch("{}", RecordFields::patch(first)));
        a.fixture.clock.advance(60);
        a.addTodo(QStringLiteral("after the older copy"));
        QVERIFY(a.run());
        QCOMPARE(a.sync->lastErrorText(), QString());
        QCOMPARE(int(a.store().todos().todos().size()), ids.size() + 1);
        QCOMPARE(allListedIds(records, "taskIds").size(), ids.size() + 1);
        if (paged)
            QVERIFY(manifestPages(records).front().string(QStringLiteral("taskIds"))->size() < ids.join(u',').size());
    }

    // An account a copy paged though its ids fit the one record: the next run folds them back onto
    // it, so that what reads only that record (an older copy, a peer that knows no pages) finds
    // every item; past the one record they are paged again and a device reads every page.
    void pagesFoldBackIntoTheOneRecord()
    {
        MemoryRecordStore records;
        SyncDevice pager(&records), device(&records);
        pager.manifestPageBudget = pager.manifestOneRecordBudget = device.manifestPageBudget = 40 * 37;
        device.manifestOneRecordBudget = 300 * 37;
        pager.connectTo(&records);
        device.connectTo(&records);
        for (int i = 0; i < 290; ++i)
            pager.addTodo(QStringLiteral("t%1").arg(i));
        QVERIFY(pager.run());
        QVERIFY(listedIds(records, "taskIds").size() < 290); // all a one-record reader found
        QVERIFY(device.run());
        QCOMPARE(listedIds(records, "taskIds").size(), 290);
        QCOMPARE(manifestPages(records).size(), size_t(1));
        const auto secondPage = records.peek(ManifestPages::pageName(SyncService::manifestRecordName, 1));
        QCOMPARE(secondPage->string(QStringLiteral("taskIds")), QString());
        for (int i = 0; i < 20; ++i)
            device.addTodo(QStringLiteral("past the one record"));
        QVERIFY(device.run() && pager.run());
        QVERIFY(manifestPages(records).size() > 1);
        QCOMPARE(pager.store().todos().todos().size(), size_t(310));
    }

    // Pages written by a copy that let them grow larger: the first change a copy with a smaller
    // budget sends splits them to its size, and both copies still find every item.
    void largerPagesSplitOnTheNextChange()
    {
        MemoryRecordStore records;
        SyncDevice older(&records), newer(&records);
        older.manifestPageBudget = older.manifestOneRecordBudget = 80 * 37;
        newer.manifestPageBudget = newer.manifestOneRecordBudget = 20 * 37;
        older.connectTo(&records);
        newer.connectTo(&records);
        for (int i = 0; i < 300; ++i)
            older.addTodo(QStringLiteral("t%1").arg(i));
        QVERIFY(older.run());
        const size_t pagesBefore = manifestPages(records).size();
        QVERIFY(pagesBefore > 1);
        QVERIFY(newer.run());
        newer.fixture.clock.advance(60);
        const QUuid added = newer.addTodo(QStringLiteral("one more")).id;
        QVERIFY(newer.run());
        QCOMPARE(newer.sync->lastErrorText(), QString());
        const std::vector<CloudRecord> pages = manifestPages(records);
        QVERIFY(pages.size() > pagesBefore);
        for (const CloudRecord& page : pages)
            QVERIFY2(page.string(QStringLiteral("taskIds")).value_or(QString()).size() <= 20 * 37,
                     qPrintable(page.recordName()));
        QCOMPARE(allListedIds(records, "taskIds").size(), 301);
        QVERIFY(older.run());
        QCOMPARE(older.sync->lastErrorText(), QString());
        QCOMPARE(older.store().todos().todos().size(), size_t(301));
        QVERIFY(older.todo(added));
    }

    // Records from the store are untrusted or from a newer version: a wrong type, unreadable or
    // mistyped fields, a field of a kind this version does not know, a record too large. Each is
    // skipped and left as it is, also once the local item of that id changed later, and stays
    // listed; the person reads how many could not be read, on every run while they stay so.
    void untrustedRecords_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("fields");
        QTest::newRow("a note under a to-do's id")
            << QStringLiteral("QHNote") << QByteArray(R"({"title":["s","x"],"body":["s","y"]})");
        QTest::newRow("fields not JSON") << QStringLiteral("QHTask") << QByteArray("{\"title\":");
        QTest::newRow("too large") << QStringLiteral("QHTask")
                                   << QByteArray(R"({"title":["s",")") + QByteArray(5 * 1024 * 1024, 'x') + "\"]}";
        QTest::newRow("a title of a kind this version doesn't know")
            << QStringLiteral("QHTask") << todoFieldsWith("title", QJsonArray{QStringLiteral("w"), 1});
        // Read without it, the to-do would be saved back with no due date at all.
        QTest::newRow("an otherwise readable to-do with a due date of a new kind")
            << QStringLiteral("QHTask")
            << todoFieldsWith("dueDate", QJsonArray{QStringLiteral("w"), QJsonObject{{"zone", "Europe/Oslo"}}});
        QTest::newRow("a text in pieces that are not texts")
            << QStringLiteral("QHTask") << todoFieldsWith("notes", QJsonArray{QStringLiteral("z"), QJsonArray{1}});
    }
    void untrustedRecords()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, fields);
        MemoryRecordStore records;
        SyncDevice device(&records);
        const TaskItem mine = device.addTodo(QStringLiteral("mine"));
        QVERIFY(device.run());
        const QString name = uuidText(mine.id);
        records.plant(type, name, fields);
        const std::optional<QString> plantedTag = records.peek(name)->changeTag();
        // Beside it, a note from a newer version that nobody here holds.
        const QString note = uuidText(QUuid::createUuid());
        records.plant(RecordMapper::noteRecordType, note, R"({"title":["s","t"],"body":["w",1],"createdAt":["t",1]})");
        plantManifest(records, {name}, {note});
        device.fixture.clock.advance(60);
        TaskItem edited = *device.todo(mine.id);
        edited.title = QStringLiteral("edited here");
        QVERIFY(device.store().todos().upsertTodo(edited));
        const QString two = QStringLiteral(
            "2 to-dos or notes in the sync database couldn't be read by this version, so they were left as they are "
            "and changes to them here aren't sent. A newer version of Quillharbour may read them.");
        const QString one = QStringLiteral(
            "A to-do or note in the sync database couldn't be read by this version, so it was left as it is and "
            "changes to it here aren't sent. A newer version of Quillharbour may read it.");

        // Also a run that finds nothing changed and reads nothing says so.
        bool unchangedRunSeen = false;
        for (int run = 1; run <= 4 && !unchangedRunSeen; ++run) {
            const int fetches = records.requestCount(Op::fetch);
            QVERIFY(device.run());
            unchangedRunSeen = records.requestCount(Op::fetch) == fetches;
            QCOMPARE(device.sync->statusMessage().left(9), QStringLiteral("Synced at"));
            QCOMPARE(device.sync->lastErrorText(), two);
            QCOMPARE(device.todo(mine.id)->title, QStringLiteral("edited here"));
            QCOMPARE(records.peek(name)->changeTag(), plantedTag);
            QCOMPARE(listedIds(records, "taskIds"), QStringList{name});
            QCOMPARE(listedIds(records, "noteIds"), QStringList{note});
            QVERIFY(device.store().notes().notes().empty());
        }
        QVERIFY(unchangedRunSeen);

        // A version that reads it wrote the to-do anew: it syncs as any other, and only the note is left.
        plantTodo(records, mine.id, QStringLiteral("rewritten elsewhere"), device.fixture.clock.now() + 30);
        QVERIFY(device.run());
        QCOMPARE(device.sync->lastErrorText(), one);
        QCOMPARE(device.todo(mine.id)->title, QStringLiteral("rewritten elsewhere"));
    }

    // A newer version added a field of a kind this one does not know: an edit made here is sent
    // and reaches another computer, and the field stays on the record as it was.
    void unknownFieldIsKept()
    {
        MemoryRecordStore records;
        SyncDevice device(&records), other(&records);
        TaskItem todo = device.addTodo(QStringLiteral("mine"));
        QVERIFY(device.run() && other.run());
        records.plant(RecordMapper::taskRecordType, uuidText(todo.id),
                      todoFieldsWith("colour", QJsonArray{"x", QJsonObject{{"r", 3}}}));
        device.fixture.clock.advance(60);
        todo.title = QStringLiteral("edited here");
        QVERIFY(device.store().todos().upsertTodo(todo) && device.run() && other.run());
        QCOMPARE(device.sync->lastErrorText(), QString());
        QCOMPARE(other.todo(todo.id)->title, QStringLiteral("edited here"));
        QCOMPARE(records.peek(uuidText(todo.id))->unreadableKeys(), QStringList{QStringLiteral("colour")});
    }

    // A change made here while the run merges on a worker: the run merges again from what the
    // store then holds, so the change stays, the other device's change comes in beside it, the
    // file holds both, and the run sends the change on.
    void localChangeWhileMergingIsKept_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("the to-do changed elsewhere edited here") << "edit same";
        QTest::newRow("another to-do edited") << "edit other";
        QTest::newRow("another to-do toggled") << "toggle other";
        QTest::newRow("a to-do added") << "add";
        QTest::newRow("another to-do deleted") << "delete other";
        QTest::newRow("a note deleted") << "delete note";
    }
    void localChangeWhileMergingIsKept()
    {
        QFETCH(QString, change);
        MemoryRecordStore records;
        SyncDevice a(&records);
        const TaskItem x = a.addTodo(QStringLiteral("x"));
        const TaskItem y = a.addTodo(QStringLiteral("y"));
        const Note n = a.addNote(QStringLiteral("n"));
        QVERIFY(a.run());
        a.fixture.clock.advance(60);
        plantTodo(records, x.id, QStringLiteral("x elsewhere"), a.fixture.clock.now() - 30);

        // Every worker is held from the moment the run readies its merge until the change is made.
        QThreadPool* const pool = QThreadPool::globalInstance();
        const int threads = pool->maxThreadCount();
        QSemaphore started, release;
        bool changed = false;
        QUuid added;
        const auto makeChange = [&] {
            if (change == QLatin1String("edit same") || change == QLatin1String("edit other")) {
                TaskItem t = *a.todo(change == QLatin1String("edit same") ? x.id : y.id);
                t.title = QStringLiteral("edited here");
                QVERIFY(a.store().todos().upsertTodo(t));
            } else if (change == QLatin1String("toggle other")) {
                QVERIFY(a.store().todos().toggleTodo(y.id));
            } else if (change == QLatin1String("add")) {
                added = a.addTodo(QStringLiteral("typed here")).id;
            } else if (change == QLatin1String("delete other")) {
                QVERIFY(a.store().todos().deleteTodo(*a.todo(y.id)));
            } else {
                QVERIFY(a.store().notes().deleteNote(n.id));
            }
            changed = true;
        };
        records.beforeRequest = [&](Op op) {
            if (op != Op::fetch || a.onCalendar || changed)
                return;
            a.onCalendar = [&] {
                for (int i = 0; i < threads; ++i)
                    pool->start([&] {
                        started.release();
                        release.acquire();
                    });
                QVERIFY(started.tryAcquire(threads, 30000));
                QTimer::singleShot(0, [&] {
                    makeChange();
                    release.release(threads);
                });
            };
        };
        QVERIFY(a.run());
        records.beforeRequest = nullptr;
        QVERIFY(changed);
        QCOMPARE(a.sync->lastErrorText(), QString());

        const bool sameEdited = change == QLatin1String("edit same");
        QCOMPARE(a.todo(x.id)->title, sameEdited ? QStringLiteral("edited here") : QStringLiteral("x elsewhere"));
        if (change == QLatin1String("edit other"))
            QCOMPARE(a.todo(y.id)->title, QStringLiteral("edited here"));
        if (change == QLatin1String("toggle other"))
            QVERIFY(a.todo(y.id)->isCompleted);
        if (change == QLatin1String("add"))
            QVERIFY(a.todo(added));
        if (change == QLatin1String("delete other")) {
            QVERIFY(!a.todo(y.id));
            QVERIFY(!records.peek(uuidText(y.id)));
        }
        if (change == QLatin1String("delete note")) {
            QVERIFY(a.store().notes().notes().empty());
            QVERIFY(!records.peek(uuidText(n.id)));
        }
        verifySavedAndSent(a, records);
    }

    // A long list is copied for the run a slice per turn; changes made here turn after turn while
    // it is copied make the copy start over (and at last be made in one turn): none is lost, and
    // what the run leaves in the file and in the record store is what the store holds.
    void changesWhileListsAreCopied_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("turns");
        QTest::addColumn<int>("slices");
        QTest::newRow("one toggle") << "toggle" << 1 << 1;
        QTest::newRow("a toggle on each of six turns") << "toggle" << 6 << 1;
        QTest::newRow("a to-do added on each of three turns") << "add" << 3 << 1;
        // Slices cut short by time as well as by count, the copy started over in the middle.
        QTest::newRow("three slices long, a to-do added on two turns") << "add" << 2 << 3;
    }
    void changesWhileListsAreCopied()
    {
        QFETCH(QString, change);
        QFETCH(int, turns);
        QFETCH(int, slices);
        MemoryRecordStore records;
        SyncDevice a(&records);
        const int count = slices * int(SyncRun::copySlice) + 500;
        std::vector<TaskItem> many;
        for (int i = 0; i < count; ++i) {
            TaskItem t;
            t.id = QUuid::createUuid();
            t.title = QStringLiteral("To-do %1").arg(i);
            t.time = TaskItem::anytime;
            t.createdAt = t.updatedAt = a.fixture.clock.now() - i;
            many.push_back(t);
        }
        QVERIFY(a.store().todos().replaceTodosFromSync(many));
        QVERIFY(a.run());
        a.fixture.clock.advance(60);
        plantTodo(records, many[7].id, QStringLiteral("changed elsewhere"), a.fixture.clock.now() - 30);

        // The last request before the copy is the fetch of the last slice of listed records.
        const int lastFetch = 1 + (count + SyncRun::fetchChunk - 1) / SyncRun::fetchChunk;
        int fetches = 0, made = 0;
        QTimer changer;
        changer.setInterval(0);
        QObject::connect(&changer, &QTimer::timeout, [&] {
            if (change == QLatin1String("toggle"))
                QVERIFY(a.store().todos().toggleTodo(many[3].id));
            else
                a.addTodo(QStringLiteral("typed here %1").arg(made));
            if (++made == turns)
                changer.stop();
        });
        records.beforeRequest = [&](Op op) {
            if (op == Op::fetch && ++fetches == lastFetch)
                changer.start();
        };
        QVERIFY(a.run());
        records.beforeRequest = nullptr;
        QCOMPARE(made, turns);
        QCOMPARE(a.sync->lastErrorText(), QString());

        QCOMPARE(a.todo(many[7].id)->title, QStringLiteral("changed elsewhere"));
        if (change == QLatin1String("toggle"))
            QCOMPARE(a.todo(many[3].id)->isCompleted, turns % 2 == 1);
        else
            QCOMPARE(a.store().todos().todos().size(), size_t(count + turns));
        verifySavedAndSent(a, records);
    }

    // A device that read a record cannot write it back after another device deleted it.
    void deletedDuringTheRunStaysDeleted()
    {
        MemoryRecordStore records;
        SyncDevice a(&records);
        const TaskItem x = a.addTodo(QStringLiteral("x"));
        QVERIFY(a.run());
        a.fixture.clock.advance(5);
        TaskItem edited = *a.todo(x.id);
        edited.title = QStringLiteral("edited");
        a.store().todos().upsertTodo(edited);
        records.beforeRequest = [&](Op op) {
            if (op == Op::modify && records.peek(uuidText(x.id))) { // the other device deletes it now
                records.erase(uuidText(x.id));
                plantManifest(records, {});
            }
        };
        QVERIFY(a.run());
        QCOMPARE(a.sync->lastErrorText(), changedElsewhere);
        records.beforeRequest = nullptr;
        QVERIFY(a.run());
        QVERIFY(!a.todo(x.id));
        QVERIFY(!records.peek(uuidText(x.id)));
        QVERIFY(listedIds(records, "taskIds").isEmpty());
    }

    // Uploaded items count as known at once: when the manifest's answer is lost and another device
    // then deletes the item, this device drops it instead of uploading it again.
    void lostManifestAnswerDoesNotResurrect()
    {
        MemoryRecordStore records;
        SyncDevice a(&records);
        SyncDevice b(&records);
        const TaskItem x = a.addTodo(QStringLiteral("x"));
        records.faultChooser = [&](Op op) -> std::optional<Fault> {
            if (op == Op::modify && listedIds(records, "taskIds").isEmpty() && records.peek(uuidText(x.id)))
                return fault(Fault::Kind::lostAnswer, RecordFailure::connectionLost);
            return std::nullopt;
        };
        QVERIFY(a.run()); // the manifest lists x, but a does not know it did
        records.faultChooser = nullptr;
        QCOMPARE(a.sync->statusMessage(), QStringLiteral("Sync didn't finish"));
        QVERIFY(b.run());
        b.store().todos().deleteTodo(*b.todo(x.id));
        QVERIFY(b.run());
        QVERIFY(a.run());
        QVERIFY(!a.todo(x.id));
        QVERIFY(!records.peek(uuidText(x.id)));
    }

    // An item whose record exists but is not listed (the manifest save failed) is fetched and kept.
    // The record and its page, sent together, fail together first: the two are then sent apart.
    void unlistedRecordIsFetchedNotDropped()
    {
        MemoryRecordStore records;
        SyncDevice a(&records);
        QVERIFY(a.run());
        const TaskItem x = a.addTodo(QStringLiteral("x"));
        records.faultChooser = [&](Op op) -> std::optional<Fault> {
            if (op == Op::modify && records.requestSizes(Op::modify).back() == 2)
                return fault(Fault::Kind::oneItemFails, RecordFailure::busy);
            if (op == Op::modify && records.peek(uuidText(x.id)))
                return fault(Fault::Kind::beforeCommit, RecordFailure::connectionLost);
            return std::nullopt;
        };
        const size_t before = records.requestSizes(Op::modify).size();
        QVERIFY(a.run());
        records.faultChooser = nullptr;
        const std::vector<int> sizes = records.requestSizes(Op::modify);
        QCOMPARE(std::vector<int>(sizes.begin() + qsizetype(before), sizes.end()), (std::vector<int>{2, 1, 1}));
        QVERIFY(records.peek(uuidText(x.id)));
        QVERIFY(!listedIds(records, "taskIds").contains(uuidText(x.id)));
        QVERIFY(a.run());
        QVERIFY(a.todo(x.id));
        QVERIFY(listedIds(records, "taskIds").contains(uuidText(x.id)));
    }

    // A delete that failed stays pending and its id stays listed; the next run sends it.
    void failedDeleteStaysPending()
    {
        MemoryRecordStore records;
        SyncDevice a(&records);
        const TaskItem x = a.addTodo(QStringLiteral("x"));
        QVERIFY(a.run());
        a.store().todos().deleteTodo(x);
        records.scriptFault(Op::modify, fault(Fault::Kind::oneItemFails, RecordFailure::internal));
        QVERIFY(a.run());
        QVERIFY(a.sync->idSet(SyncService::pendingTaskDeletes).contains(x.id));
        QVERIFY(records.peek(uuidText(x.id)));
        QVERIFY(listedIds(records, "taskIds").contains(uuidText(x.id)));
        QVERIFY(a.run());
        QVERIFY(a.sync->idSet(SyncService::pendingTaskDeletes).isEmpty());
        QVERIFY(!records.peek(uuidText(x.id)));
        QVERIFY(listedIds(records, "taskIds").isEmpty());
    }

    // Of several failing records, the first in request order decides the text and the retry.
    void firstErrorInRequestOrder()
    {
        MemoryRecordStore records;
        SyncDevice a(&records);
        a.addTodo(QString(RecordStore::maxRecordBytes, u'x')); // fails alone: too large
        a.addTodo(QStringLiteral("small"));                    // listed first: newest first
        records.scriptFault(Op::modify, fault(Fault::Kind::oneItemFails, RecordFailure::busy, 12));
        QVERIFY(a.run());
        QCOMPARE(a.sync->lastErrorText(),
                 QStringLiteral("The sync database is busy \u2014 sync will retry automatically."));
        QCOMPARE(a.sync->retryTimer().interval(), 12 * 1000);
    }
};

QTEST_GUILESS_MAIN(SyncServiceTest)
#include "tst_sync_service.moc"
