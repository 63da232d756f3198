// The history database: a row for every attempt of every port, several
// processes writing at once, the queries and their bad input.

#include "cli/command_line.h"
#include "records/history_format.h"
#include "records/history_store.h"
#include "records/history_writer.h"
#include "sim_harness.h"
#include "tool_run.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

namespace {

const QStringList quick = {QStringLiteral("--app-baud"), QStringLiteral("115200")};
constexpr int writers = 4;
constexpr int rows_per_writer = 250;

HistoryRow row(const QString &station, const QString &port, const QString &sha, const QString &result,
               int attempt, const QString &ended)
{
    HistoryRow row;
    row.started_utc = ended;
    row.ended_utc = ended;
    row.station = station;
    row.port = port;
    row.image_sha256 = sha;
    row.result = result;
    row.attempt = attempt;
    row.seconds = 2 * attempt;
    row.image_path = QStringLiteral("/images/a, \"b\".bin");
    return row;
}

// The child process of four_processes_write_at_once.
int write_rows(const QString &db, const QString &station)
{
    HistoryWriter writer(db);
    for (int i = 1; i <= rows_per_writer; ++i)
        writer.record(row(station, QStringLiteral("p"), QStringLiteral("ab"), QStringLiteral("ok"), i,
                          QStringLiteral("2026-01-01T00:00:00.000Z")));
    writer.finish();
    return writer.written() == rows_per_writer && !writer.has_failed() ? 0 : 1;
}

} // namespace

class TestHistory : public QObject
{
    Q_OBJECT

private slots:
    void every_attempt_and_every_skipped_port_is_a_row()
    {
        SimModule once(quick
                       + QStringList({QStringLiteral("--reply-after-block"), QStringLiteral("2:43"),
                                      QStringLiteral("--faulty-transfers"), QStringLiteral("1")}));
        SimModule unused(quick);
        QVERIFY(once.start() && unused.start());
        QTemporaryDir dir;
        QFile never(dir.filePath(QStringLiteral("not-a-tty"))); // fails at once, every time
        QVERIFY(never.open(QIODevice::WriteOnly));
        never.close();
        const QString db = dir.filePath(QStringLiteral("h.sqlite"));
        const QString image = write_image(dir, 1000);
        Run run =
            run_tool({QStringLiteral("--retries"), QStringLiteral("1"), QStringLiteral("--station"),
                      QStringLiteral("s3"), QStringLiteral("--history-db"), db, QStringLiteral("--file"),
                      image, QStringLiteral("--port"), once.link(), QStringLiteral("--port"),
                      never.fileName(), QStringLiteral("--port"), unused.link()});
        QCOMPARE(run.exit_code, 1);
        run = run_tool(
            {QStringLiteral("--history"), QStringLiteral("--json"), QStringLiteral("--history-db"), db});
        QCOMPARE(run.exit_code, 0);
        QStringList seen; // oldest first
        for (const QString &line : run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
            QCOMPARE(object.keys().size(), history_columns().size());
            QCOMPARE(object.value(QStringLiteral("station")).toString(), QStringLiteral("s3"));
            QCOMPARE(object.value(QStringLiteral("image_size")).toInt(), 1000);
            seen.prepend(QStringLiteral("%1 %2 %3")
                             .arg(object.value(QStringLiteral("port")).toString(),
                                  object.value(QStringLiteral("result")).toString())
                             .arg(object.value(QStringLiteral("attempt")).toInt()));
        }
        QCOMPARE(seen, QStringList({once.link() + QStringLiteral(" failed 1"),
                                    once.link() + QStringLiteral(" ok 2"),
                                    never.fileName() + QStringLiteral(" failed 1"),
                                    never.fileName() + QStringLiteral(" failed 2"),
                                    unused.link() + QStringLiteral(" skipped 0")}));

        // A file that is no database: the update goes on, one message, exit 3.
        QFile bad(dir.filePath(QStringLiteral("bad.sqlite")));
        QVERIFY(bad.open(QIODevice::WriteOnly) && bad.write(QByteArray(4096, 'x')) == 4096);
        bad.close();
        run = run_tool({QStringLiteral("--history-db"), bad.fileName(), QStringLiteral("--file"), image,
                        QStringLiteral("--port"), unused.link()});
        QCOMPARE(run.exit_code, int(exit_records));
        QCOMPARE(run.err.count(QStringLiteral("cannot write the history database")), 1);
        QFile written(image);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(unused.outData().left(1000), written.readAll());
    }

    void four_processes_write_at_once()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("shared.sqlite"));
        QElapsedTimer clock;
        clock.start();
        std::vector<std::unique_ptr<QProcess>> children;
        for (int i = 0; i < writers; ++i) {
            children.push_back(std::make_unique<QProcess>());
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("TESSIK_TEST_WRITE_ROWS"),
                       db + QLatin1Char('|') + QStringLiteral("w%1").arg(i));
            children.back()->setProcessEnvironment(env);
            children.back()->start(QCoreApplication::applicationFilePath(), QStringList());
        }
        for (const auto &child : children) {
            QVERIFY(child->waitForFinished(120000));
            QCOMPARE(child->exitCode(), 0);
        }
        qInfo("%d rows from %d processes at once in %lld ms", writers * rows_per_writer, writers,
              clock.elapsed());
        HistoryStore store(db);
        QVector<HistoryRow> rows;
        QVERIFY2(store.rows({}, rows), qPrintable(store.error()));
        QCOMPARE(rows.size(), writers * rows_per_writer);
        QSet<QString> distinct;
        for (const HistoryRow &row : qAsConst(rows))
            distinct.insert(row.station + QLatin1Char('/') + QString::number(row.attempt));
        QCOMPARE(distinct.size(), writers * rows_per_writer);
    }

    void filters_and_formats()
    {
        QTemporaryDir dir;
        HistoryStore store(dir.filePath(QStringLiteral("q.sqlite")));
        QVector<HistoryRow> rows = {
            row(QStringLiteral("s1"), QStringLiteral("ttyUSB0"), QStringLiteral("aa11"),
                QStringLiteral("failed"), 1, QStringLiteral("2026-03-01T07:00:00.000Z")),
            row(QStringLiteral("s1"), QStringLiteral("ttyUSB0"), QStringLiteral("aa11"), QStringLiteral("ok"),
                2, QStringLiteral("2026-03-01T07:01:00.000Z")),
            row(QStringLiteral("s1"), QStringLiteral("ttyUSB1"), QStringLiteral("aa11"), QStringLiteral("ok"),
                1, QStringLiteral("2026-03-02T09:00:00.000Z")),
            row(QStringLiteral("s2"), QStringLiteral("ttyUSB0"), QStringLiteral("bb22"),
                QStringLiteral("skipped"), 0, QStringLiteral("2026-03-03T09:00:00.000Z")),
        };
        rows[2].module_id = QStringLiteral("MAC 01:02");
        for (HistoryRow &each : rows)
            QVERIFY2(store.append(each), qPrintable(store.error()));

        const struct
        {
            QStringList options;
            QVector<qint64> ids; // newest first
        } cases[] = {
            {{}, {4, 3, 2, 1}},
            {{QStringLiteral("--since"), QStringLiteral("2026-03-02T00:00Z")}, {4, 3}},
            {{QStringLiteral("--sha256"), QStringLiteral("AA")}, {3, 2, 1}},
            {{QStringLiteral("--port"), QStringLiteral("ttyUSB0")}, {4, 2, 1}},
            {{QStringLiteral("--result"), QStringLiteral("ok")}, {3, 2}},
            {{QStringLiteral("--module-id"), QStringLiteral("MAC 01:02")}, {3}},
            {{QStringLiteral("--limit"), QStringLiteral("2"), QStringLiteral("--sha256"),
              QStringLiteral("aa1")},
             {3, 2}},
        };
        for (const auto &test : cases) {
            const CommandLine line = parse_command_line(
                QStringList{QStringLiteral("t"), QStringLiteral("--history")} + test.options);
            QCOMPARE(line.mode, CommandLine::Mode::history);
            QVector<HistoryRow> found;
            QVERIFY(store.rows(line.filter, found));
            QVector<qint64> ids;
            for (const HistoryRow &each : qAsConst(found))
                ids << each.id;
            QVERIFY2(ids == test.ids, qPrintable(test.options.join(QLatin1Char(' '))));
        }

        QVector<HistoryStats> stats;
        QVERIFY(store.stats({}, stats));
        QCOMPARE(stats.size(), 3);
        QCOMPARE(stats[0].attempts, 2); // s1 ttyUSB0: failed then ok
        QCOMPARE(stats[0].units, 1);
        QCOMPARE(stats[0].units_ok, 1);
        QCOMPARE(stats[0].first_pass_ok, 0);
        QCOMPARE(stats[0].mean_seconds, 3.0);
        QCOMPARE(stats[2].attempts, 0);
        QVERIFY(
            format_stats(stats, HistoryFormat::csv).contains(QStringLiteral(",2,1,1,0.0000,1.0000,3.0\r\n")));

        QVector<HistoryRow> all;
        QVERIFY(store.rows({}, all));
        const QStringList csv =
            format_rows(all, HistoryFormat::csv).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(csv.size(), 5);
        QCOMPARE(csv[0], history_columns().join(QLatin1Char(',')));
        QVERIFY(csv[1].contains(QStringLiteral(",\"/images/a, \"\"b\"\".bin\",")));
        const QStringList table =
            format_rows(all, HistoryFormat::table).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(table.size(), 5);
        const int station_column = table[0].indexOf(QStringLiteral("station"));
        for (const QString &line : table)
            QCOMPARE(line.mid(station_column, 1), QStringLiteral("s"));
    }

    void bad_query_input_is_a_usage_error()
    {
        const QStringList bad[] = {
            {QStringLiteral("--history"), QStringLiteral("--since"), QStringLiteral("yesterday")},
            {QStringLiteral("--history"), QStringLiteral("--since"), QStringLiteral("2026-02-30")},
            {QStringLiteral("--history"), QStringLiteral("--since"), QStringLiteral("2026-03-01T25:00")},
            {QStringLiteral("--history"), QStringLiteral("--sha256"), QStringLiteral("xyz")},
            {QStringLiteral("--history"), QStringLiteral("--sha256"), QString(65, QLatin1Char('a'))},
            {QStringLiteral("--history"), QStringLiteral("--result"), QStringLiteral("success")},
            {QStringLiteral("--history"), QStringLiteral("--limit"), QStringLiteral("0")},
            {QStringLiteral("--history"), QStringLiteral("--json"), QStringLiteral("--csv")},
            {QStringLiteral("--csv")},
            {QStringLiteral("--file"), QStringLiteral("x"), QStringLiteral("--port"), QStringLiteral("y"),
             QStringLiteral("--expect-sha256"), QStringLiteral("abc")},
        };
        for (const QStringList &options : bad) {
            const CommandLine line = parse_command_line(QStringList{QStringLiteral("t")} + options);
            QVERIFY2(line.mode == CommandLine::Mode::usage_error, qPrintable(options.join(QLatin1Char(' '))));
        }
        const Run run =
            run_tool({QStringLiteral("--history"), QStringLiteral("--sha256"), QStringLiteral("g")});
        QCOMPARE(run.exit_code, int(exit_usage));
        QVERIFY(run.err.contains(QStringLiteral("usage:")));
    }

    void an_unusable_database_is_reported_once()
    {
        QTemporaryDir dir;
        QFile blocker(dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        HistoryWriter writer(blocker.fileName() + QStringLiteral("/history.sqlite")); // its folder is a file
        QSignalSpy failed(&writer, &HistoryWriter::failed);
        for (int i = 0; i < 3; ++i)
            writer.record(HistoryRow());
        writer.finish();
        QVERIFY(writer.has_failed());
        QCOMPARE(writer.written(), 0);
        QCOMPARE(failed.size(), 1);
    }

    void central_urls_and_the_settings_file()
    {
        const struct
        {
            const char *text;
            const char *host; // null: refused
            int port;
            const char *user;
            const char *database;
        } cases[] = {
            {"postgresql://flasher:pw@db.lan:5433/prod", "db.lan", 5433, "flasher", "prod"},
            {"postgres://flasher@/prod?host=/run/postgresql", "/run/postgresql", -1, "flasher", "prod"},
            {"postgresql://fl%40sher:p%2Fw@db.lan/prod", "db.lan", -1, "fl@sher", "prod"},
            {"host=/tmp/pg dbname=line user=tessik password=pw", "/tmp/pg", -1, "tessik", "line"},
            {"postgresql://flasher:pw@db.lan", nullptr, 0, nullptr, nullptr},
            {"postgresql://flasher@db.lan/prod?colour=red", nullptr, 0, nullptr, nullptr},
            {"mysql://flasher@db.lan/prod", nullptr, 0, nullptr, nullptr},
            {"host=/tmp/pg port=x dbname=line", nullptr, 0, nullptr, nullptr},
        };
        for (const auto &test : cases) {
            const CentralUrl url = parse_central_url(QString::fromLatin1(test.text));
            QVERIFY2(url.valid() == (test.host != nullptr), test.text);
            if (!url.valid())
                continue;
            QCOMPARE(url.host, QString::fromLatin1(test.host));
            QCOMPARE(url.port, test.port);
            QCOMPARE(url.user, QString::fromLatin1(test.user));
            QCOMPARE(url.database, QString::fromLatin1(test.database));
            QVERIFY2(!url.shown().contains(QStringLiteral("pw"))
                         && !url.shown().contains(QStringLiteral("p/w")),
                     qPrintable(url.shown()));
        }

        // The command line wins over the settings file.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        {
            QSettings file(path, QSettings::IniFormat);
            file.setValue(QStringLiteral("station"), QStringLiteral("station3"));
            file.setValue(QStringLiteral("operator"), QStringLiteral("line-b"));
            file.setValue(QStringLiteral("central_db"), QStringLiteral("postgresql://f@db/prod"));
        }
        const CommandLine line =
            parse_command_line({QStringLiteral("t"), QStringLiteral("--station"), QStringLiteral("bench")});
        RecordSettings settings = line.records;
        apply_settings_file(settings, path);
        QCOMPARE(settings.station, QStringLiteral("bench"));
        QCOMPARE(settings.operator_name, QStringLiteral("line-b"));
        QCOMPARE(settings.central_db, QStringLiteral("postgresql://f@db/prod"));
    }

    void a_different_image_is_refused_before_any_port()
    {
        SimModule sim(quick);
        QVERIFY(sim.start());
        QTemporaryDir dir;
        const Run run =
            run_tool({QStringLiteral("--file"), write_image(dir, 300), QStringLiteral("--port"), sim.link(),
                      QStringLiteral("--expect-sha256"), QString(64, QLatin1Char('0'))});
        QCOMPARE(run.exit_code, int(exit_usage));
        QVERIFY(run.err.contains(QStringLiteral("no port was touched")));
        QVERIFY(sim.received().isEmpty());
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString job = qEnvironmentVariable("TESSIK_TEST_WRITE_ROWS");
    if (!job.isEmpty())
        return write_rows(job.section(QLatin1Char('|'), 0, 0), job.section(QLatin1Char('|'), 1));
    TestHistory test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_history.moc"
