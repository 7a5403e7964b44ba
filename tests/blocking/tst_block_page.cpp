#include "blocking/BlockPage.h"
#include "model/Json.h"

#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

namespace {

BlockedSiteSnapshot snapshot(const QString& domain = QStringLiteral("news.example"), bool allowBreak = true,
                             std::optional<QString> kind = std::nullopt)
{
    BlockedSiteSnapshot s;
    s.ruleId = QUuid::fromString(QStringLiteral("{3f2a9c4e-1b7d-4e8a-9c0f-a1b2c3d4e5f6}"));
    s.domain = domain;
    s.displayName = domain;
    s.reason = QStringLiteral("Blocked all day");
    s.allowUrgentBreak = allowBreak;
    s.kind = std::move(kind);
    return s;
}

TaskItem task(const QString& title, TaskItem::Priority priority = TaskItem::Priority::medium,
              const QString& time = TaskItem::anytime)
{
    TaskItem t;
    t.id = QUuid::createUuid();
    t.title = title;
    t.priority = priority;
    t.time = time;
    return t;
}

std::vector<TaskItem> tasks(int count)
{
    const TaskItem::Priority cycle[] = {TaskItem::Priority::high, TaskItem::Priority::medium, TaskItem::Priority::low};
    std::vector<TaskItem> out;
    for (int i = 0; i < count; ++i)
        out.push_back(task(QStringLiteral("Task %1").arg(i + 1), cycle[i % 3]));
    return out;
}

int count(const QString& haystack, const QString& needle)
{
    return static_cast<int>(haystack.count(needle));
}

// The text of the first element that starts with `open`, up to its closing tag.
QString element(const QString& html, const QString& open, const QString& close)
{
    const qsizetype start = html.indexOf(open);
    if (start < 0)
        return {};
    const qsizetype end = html.indexOf(close, start + open.size());
    return end < 0 ? QString() : html.mid(start + open.size(), end - start - open.size());
}

// The address the page's script would go to, or nothing when its target is null or malformed.
std::optional<QString> scriptTarget(const QString& html)
{
    static const QRegularExpression target(QStringLiteral("var target = (null|atob\\('([A-Za-z0-9+/=]*)'\\));"));
    const QRegularExpressionMatch m = target.match(html);
    if (!m.hasMatch() || m.captured(1) == QLatin1String("null"))
        return std::nullopt;
    const QByteArray encoded = m.captured(2).toLatin1();
    if (encoded.size() % 4 != 0)
        return QStringLiteral("<unpadded Base64>");
    return QString::fromUtf8(QByteArray::fromBase64(encoded, QByteArray::AbortOnBase64DecodingErrors));
}

const QString lede = QStringLiteral("<p class=\"lede\">");

} // namespace

class TestBlockPage : public QObject {
    Q_OBJECT

private slots:
    // ------------------------------------------------------------ headline and lede

    void headlineAndLede_data()
    {
        QTest::addColumn<std::optional<QString>>("kind");
        QTest::addColumn<int>("taskCount");
        QTest::addColumn<qint64>("todayCount");
        QTest::addColumn<bool>("breakHeadline");
        QTest::addColumn<QString>("expectedLede");

        const QString breakLede = QStringLiteral(
            "You&#39;ve been scrolling for a while. This site is on a short break. It opens again automatically.");
        const QString tasksLede = QStringLiteral("You set priorities today. Are they done yet?");
        const QString noneLede =
            QStringLiteral("You haven&#39;t set any priorities yet. Open Quillharbour and choose what matters today.");
        const QString doneLede =
            QStringLiteral("Everything for today is done. Spend the time on something that matters to you.");
        const std::optional<QString> doom = BlockedSiteSnapshot::doomBreakKind;
        const std::optional<QString> rule;

        QTest::newRow("doom break with to-dos") << doom << 2 << qint64(2) << true << breakLede;
        QTest::newRow("doom break without to-dos") << doom << 0 << qint64(0) << true << breakLede;
        QTest::newRow("open to-dos") << rule << 1 << qint64(3) << false << tasksLede;
        QTest::newRow("open to-dos, count not consulted") << rule << 1 << qint64(0) << false << tasksLede;
        QTest::newRow("empty today") << rule << 0 << qint64(0) << false << noneLede;
        QTest::newRow("negative count") << rule << 0 << qint64(-1) << false << noneLede;
        QTest::newRow("all done") << rule << 0 << qint64(3) << false << doneLede;
        QTest::newRow("unknown kind counts as a rule")
            << std::optional<QString>(QStringLiteral("other")) << 0 << qint64(1) << false << doneLede;
    }

    void headlineAndLede()
    {
        QFETCH(std::optional<QString>, kind);
        QFETCH(int, taskCount);
        QFETCH(qint64, todayCount);
        QFETCH(bool, breakHeadline);
        QFETCH(QString, expectedLede);

        const BlockedSiteSnapshot s = snapshot(QStringLiteral("video.example"), true, kind);
        const QString html = BlockPage::render(s, tasks(taskCount), todayCount, std::nullopt);
        const QString expectedHeadline = breakHeadline ? QStringLiteral("Time for a break")
                                                       : BlockPage::headlines.at(BlockPage::headlineIndex(s.domain));
        QCOMPARE(element(html, QStringLiteral("<h1>"), QStringLiteral("</h1>")),
                 BlockPage::escapeHTML(expectedHeadline));
        QCOMPARE(element(html, lede, QStringLiteral("</p>")), expectedLede);
        // The title never follows the headline.
        QCOMPARE(element(html, QStringLiteral("<title>"), QStringLiteral("</title>")),
                 QStringLiteral("Before you scroll… · Quillharbour"));
        // The hero shows whenever there is a to-do, break or not.
        QCOMPARE(html.contains(QStringLiteral("class=\"hero\"")), taskCount > 0);
    }

    void headlineIndexIsValidAndStable()
    {
        QCOMPARE(BlockPage::headlines,
                 QStringList({QStringLiteral("Before you scroll…"), QStringLiteral("Hold on a second"),
                              QStringLiteral("Wait — one quick thing")}));
        QSet<int> seen;
        QStringList domains{QString(), QStringLiteral("a"), QString(5000, u'x'), QStringLiteral("例え.jp"),
                            QStringLiteral("\U0001F600.example")};
        for (int i = 0; i < 500; ++i)
            domains.append(QStringLiteral("site%1.example").arg(i));
        for (const QString& d : std::as_const(domains)) {
            const int index = BlockPage::headlineIndex(d);
            QVERIFY2(index >= 0 && index < 3, qPrintable(d.left(40)));
            QCOMPARE(BlockPage::headlineIndex(QString(d)), index);
            seen.insert(index);
        }
        QCOMPARE(seen.size(), 3);

        // One site keeps its headline from page to page.
        const BlockedSiteSnapshot s = snapshot(QStringLiteral("site7.example"));
        const QString first = BlockPage::render(s, tasks(1), 1, std::nullopt);
        const QString second = BlockPage::render(s, tasks(3), 5, QStringLiteral("https://site7.example/"));
        QCOMPARE(element(first, QStringLiteral("<h1>"), QStringLiteral("</h1>")),
                 element(second, QStringLiteral("<h1>"), QStringLiteral("</h1>")));
    }

    // ------------------------------------------------------------ hero

    void heroMeta_data()
    {
        QTest::addColumn<QString>("time");
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("done");
        QTest::addColumn<QString>("expected"); // empty: no meta paragraph

        const QString nine = QStringLiteral("by ") + QLocale().toString(QTime(9, 30), QLocale::ShortFormat);
        QTest::newRow("anytime, two of five steps") << TaskItem::anytime << 5 << 2 << QStringLiteral("2 of 5 steps");
        QTest::newRow("time, no steps") << QStringLiteral("9:30 AM") << 0 << 0 << nine;
        QTest::newRow("steps and time") << QStringLiteral("9:30 AM") << 2 << 0
                                        << QStringLiteral("0 of 2 steps · ") + nine;
        QTest::newRow("anytime, no steps") << TaskItem::anytime << 0 << 0 << QString();
        QTest::newRow("empty time, no steps") << QString() << 0 << 0 << QString();
        QTest::newRow("free text time") << QStringLiteral("after lunch") << 0 << 0 << QStringLiteral("by after lunch");
        QTest::newRow("time text is escaped")
            << QStringLiteral("<b>&") << 1 << 1 << QStringLiteral("1 of 1 steps · by &lt;b&gt;&amp;");
    }

    void heroMeta()
    {
        QFETCH(QString, time);
        QFETCH(int, steps);
        QFETCH(int, done);
        QFETCH(QString, expected);

        TaskItem top = task(QStringLiteral("Write the report"), TaskItem::Priority::high, time);
        for (int i = 0; i < steps; ++i)
            top.subtasks.push_back({QUuid::createUuid(), QStringLiteral("Step %1").arg(i), i < done});
        const QString html = BlockPage::render(snapshot(), {top}, 1, std::nullopt);

        const QString hero = element(html, QStringLiteral("<section class=\"hero\" aria-label=\"Your top priority\">"),
                                     QStringLiteral("</section>"));
        QVERIFY(!hero.isEmpty());
        QVERIFY(hero.startsWith(QStringLiteral("<p class=\"hero-eyebrow\">Right now · high priority</p>"
                                               "<h2>Write the report</h2>")));
        QCOMPARE(element(hero, QStringLiteral("<p class=\"hero-meta\">"), QStringLiteral("</p>")), expected);
        QCOMPARE(hero.contains(QStringLiteral("hero-meta")), !expected.isEmpty());
        QVERIFY(hero.contains(QStringLiteral("<a class=\"gold\" href=\"quillharbour://open\">Open Quillharbour</a>")));
        QVERIFY(hero.contains(QStringLiteral("id=\"close-button\" class=\"ghost\"")));
        QVERIFY(hero.contains(QStringLiteral(">Close this tab</button>")));
        QCOMPARE(count(html, QStringLiteral("id=\"close-button\"")), 1);
        QVERIFY(!html.contains(QStringLiteral("class=\"outline\"")));
    }

    void plainActionsWithoutTasks()
    {
        const QString html = BlockPage::render(snapshot(), {}, 0, std::nullopt);
        QVERIFY(!html.contains(QStringLiteral("class=\"hero")));
        QVERIFY(!html.contains(QStringLiteral("class=\"then\"")));
        const QString actions = element(html, QStringLiteral("<div class=\"actions\">"), QStringLiteral("</div>"));
        QVERIFY(
            actions.contains(QStringLiteral("<a class=\"dark\" href=\"quillharbour://open\">Open Quillharbour</a>")));
        QVERIFY(actions.contains(QStringLiteral("id=\"close-button\" class=\"outline\"")));
        QVERIFY(!html.contains(QStringLiteral("class=\"ghost\"")));
        QVERIFY(!html.contains(QStringLiteral("class=\"gold\"")));
    }

    // ------------------------------------------------------------ the Then list

    void thenList_data()
    {
        QTest::addColumn<int>("taskCount");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("more"); // empty: no paragraph

        QTest::newRow("one") << 1 << 0 << QString();
        QTest::newRow("two") << 2 << 1 << QString();
        QTest::newRow("four") << 4 << 3 << QString();
        QTest::newRow("five") << 5 << 3 << QStringLiteral("+ 1 more today");
        QTest::newRow("twelve") << 12 << 3 << QStringLiteral("+ 8 more today");
    }

    void thenList()
    {
        QFETCH(int, taskCount);
        QFETCH(int, rows);
        QFETCH(QString, more);

        const std::vector<TaskItem> list = tasks(taskCount);
        const QString html = BlockPage::render(snapshot(), list, taskCount, std::nullopt);
        const QString then =
            element(html, QStringLiteral("<section class=\"then\" aria-label=\"Then\">"), QStringLiteral("</section>"));
        QCOMPARE(then.isEmpty(), rows == 0);
        QCOMPARE(count(html, QStringLiteral("class=\"then\"")), rows > 0 ? 1 : 0);
        if (rows == 0)
            return;
        QVERIFY(then.startsWith(QStringLiteral("<p class=\"section\">Then</p>")));
        QCOMPARE(count(then, QStringLiteral("<div class=\"row\">")), rows);
        qsizetype at = 0;
        for (int i = 1; i <= rows; ++i) {
            const QString row =
                QStringLiteral("<div class=\"row\"><span class=\"dot dot-%1\"></span><span>%2</span></div>")
                    .arg(TaskItem::rawValue(list[i].priority), list[i].title);
            const qsizetype found = then.indexOf(row, at);
            QVERIFY2(found >= 0, qPrintable(row));
            at = found + row.size();
        }
        QCOMPARE(element(then, QStringLiteral("<p class=\"more\">"), QStringLiteral("</p>")), more);
        // The top priority is in the hero, not repeated as a row.
        QCOMPARE(count(html, list[0].title + QStringLiteral("<")), 1);
    }

    // ------------------------------------------------------------ urgent break

    void urgentBreakLink()
    {
        const BlockedSiteSnapshot allowed = snapshot(QStringLiteral("news.example"), true);
        const QString id = uuidText(allowed.ruleId);
        QCOMPARE(id, QStringLiteral("3F2A9C4E-1B7D-4E8A-9C0F-A1B2C3D4E5F6"));

        const QString html = BlockPage::render(allowed, tasks(1), 1, std::nullopt);
        QVERIFY(html.contains(
            QStringLiteral("<p class=\"urgent\">Need it urgently? <a href=\"quillharbour://urgent-break?rule=") + id +
            QStringLiteral("\">Take a 10-minute urgent break</a></p>")));
        // The page polls for its own rule.
        QVERIFY(html.contains(QStringLiteral("fetch('/status?rule=") + id + QStringLiteral("'")));
        QVERIFY(!html.contains(id.toLower()));

        const QString denied =
            BlockPage::render(snapshot(QStringLiteral("news.example"), false), tasks(1), 1, std::nullopt);
        QVERIFY(!denied.contains(QStringLiteral("class=\"urgent\"")));
        QVERIFY(!denied.contains(QStringLiteral("urgent-break")));
        QVERIFY(denied.contains(QStringLiteral("fetch('/status?rule=") + id + QStringLiteral("'")));
    }

    // ------------------------------------------------------------ document order

    void blockPageOrder()
    {
        const BlockedSiteSnapshot s = snapshot();
        const QString html = BlockPage::render(s, tasks(5), 5, QStringLiteral("https://news.example/"));
        const QStringList pieces{
            QStringLiteral("<!DOCTYPE html>"),
            QStringLiteral("<html lang=\"en\">"),
            QStringLiteral("<meta charset=\"utf-8\">"),
            QStringLiteral("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"),
            QStringLiteral("<style>") + BlockPage::styleSheet + QStringLiteral("</style>"),
            QStringLiteral("<main class=\"page\">"),
            QStringLiteral(
                "<header class=\"brand\"><img class=\"logo\" src=\"/app-icon.png\" width=\"40\" height=\"40\" "
                "alt=\"Quillharbour\"><p class=\"eyebrow\">news.example · Blocked all day</p></header>"),
            QStringLiteral("<div class=\"intro\"><h1>"),
            QStringLiteral("<section class=\"hero\""),
            QStringLiteral("<section class=\"then\""),
            QStringLiteral("<p class=\"urgent\">"),
            QStringLiteral("</main>"),
            QStringLiteral("<script>"),
            QStringLiteral("</script>"),
            QStringLiteral("</html>"),
        };
        qsizetype at = 0;
        for (const QString& piece : pieces) {
            const qsizetype found = html.indexOf(piece, at);
            QVERIFY2(found >= 0, qPrintable(piece.left(60)));
            at = found + piece.size();
        }
        QCOMPARE(count(html, QStringLiteral("<script")), 1);
    }

    // ------------------------------------------------------------ escaping

    void escapeHTML_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QStringLiteral("plain") << QStringLiteral("plain");
        QTest::newRow("all five") << QStringLiteral("<a href=\"x\">Tom & Jerry's</a>")
                                  << QStringLiteral("&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;");
        QTest::newRow("entity kept as text") << QStringLiteral("&lt;&#39;") << QStringLiteral("&amp;lt;&amp;#39;");
        QTest::newRow("non-ASCII") << QStringLiteral("café — ok") << QStringLiteral("café — ok");
    }

    void escapeHTML()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(BlockPage::escapeHTML(text), expected);
    }

    void hostileTextsStayText()
    {
        BlockedSiteSnapshot s = snapshot(QStringLiteral("a<b>&\"'.example"));
        s.reason = QStringLiteral("<img src=x onerror=alert(1)> & 'more'");
        std::vector<TaskItem> list{
            task(QStringLiteral("<script>alert(\"x\")</script>"), TaskItem::Priority::high),
            task(QStringLiteral("Tom & Jerry's \"show\""), TaskItem::Priority::low),
        };
        const QString html = BlockPage::render(s, list, 2, std::nullopt);

        QCOMPARE(element(html, QStringLiteral("<p class=\"eyebrow\">"), QStringLiteral("</p>")),
                 QStringLiteral(
                     "a&lt;b&gt;&amp;&quot;&#39;.example · &lt;img src=x onerror=alert(1)&gt; &amp; &#39;more&#39;"));
        QVERIFY(html.contains(QStringLiteral("<h2>&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;</h2>")));
        QVERIFY(html.contains(QStringLiteral("<span>Tom &amp; Jerry&#39;s &quot;show&quot;</span>")));
        QCOMPARE(count(html, QStringLiteral("<script")), 1);
        QVERIFY(!html.contains(QStringLiteral("<img src=x")));
        QVERIFY(!html.contains(QStringLiteral("Jerry's")));
        // The headline is chosen from the raw domain but written escaped like every other text.
        QCOMPARE(element(html, QStringLiteral("<h1>"), QStringLiteral("</h1>")),
                 BlockPage::escapeHTML(BlockPage::headlines.at(BlockPage::headlineIndex(s.domain))));
    }

    // ------------------------------------------------------------ return address

    void safeReturnURL_data()
    {
        QTest::addColumn<std::optional<QString>>("address");
        QTest::addColumn<bool>("kept");

        const auto row = [](const char* name, const QString& address, bool kept) {
            QTest::newRow(name) << std::optional<QString>(address) << kept;
        };
        QTest::newRow("none") << std::optional<QString>() << false;
        row("empty", QString(), false);
        row("https", QStringLiteral("https://news.example/a/b?c=1&d=2#top"), true);
        row("http with port", QStringLiteral("http://news.example:8080/"), true);
        row("upper-case scheme and host", QStringLiteral("HTTPS://News.Example/Path"), true);
        row("unencoded space and quote", QStringLiteral("https://news.example/a b?q=it's"), true);
        row("script end tag in query", QStringLiteral("https://news.example/?q=</script><b>"), true);
        row("non-ASCII", QStringLiteral("https://例え.jp/ü?q=€"), true);
        row("IPv6 host", QStringLiteral("http://[2001:db8::1]/x"), true);
        row("javascript", QStringLiteral("javascript:alert(1)"), false);
        row("javascript, mixed case", QStringLiteral("JavaScript:alert(document.cookie)"), false);
        row("file", QStringLiteral("file:///etc/passwd"), false);
        row("data", QStringLiteral("data:text/html,<script>alert(1)</script>"), false);
        row("ftp", QStringLiteral("ftp://files.example/"), false);
        row("localhost", QStringLiteral("http://localhost/"), false);
        row("localhost, upper case, with port", QStringLiteral("http://LOCALHOST:47831/blocked"), false);
        row("loopback address", QStringLiteral("http://127.0.0.1:47831/blocked?rule=x"), false);
        row("loopback IPv6", QStringLiteral("https://[::1]/"), false);
        row("scheme-less", QStringLiteral("news.example/path"), false);
        row("scheme-relative", QStringLiteral("//news.example/path"), false);
        row("no host", QStringLiteral("https://"), false);
        row("empty host with path", QStringLiteral("http:///path"), false);
        row("space in host", QStringLiteral("http://news exam.ple/"), false);
        row("unclosed IPv6 host", QStringLiteral("https://[::1"), false);
        row("port out of range", QStringLiteral("http://news.example:99999/"), false);
        // Read as a browser reads them, these reach this computer too.
        row("unspecified address", QStringLiteral("http://0.0.0.0:47831/"), false);
        row("zero", QStringLiteral("http://0:47831/"), false);
        row("unspecified IPv6", QStringLiteral("http://[::]:47831/"), false);
        row("mapped unspecified", QStringLiteral("http://[::ffff:0.0.0.0]/"), false);
        row("backslash before a user part", QStringLiteral("http://127.0.0.1:47831\\@news.example/"), false);
        row("backslashes after the scheme", QStringLiteral("http:\\\\127.0.0.1:47831/"), false);
        row("short form", QStringLiteral("http://127.1/"), false);
        row("one number", QStringLiteral("http://2130706433/"), false);
        row("hexadecimal", QStringLiteral("http://0x7f.0.0.1/"), false);
        row("octal", QStringLiteral("https://0177.0.0.1/"), false);
        row("percent-encoded", QStringLiteral("http://%31%32%37.0.0.1/"), false);
        row("full-width digits", QStringLiteral("http://\uFF11\uFF12\uFF17.0.0.1/"), false);
        row("user part", QStringLiteral("https://me:secret@news.example/"), true);
        row("address on the network", QStringLiteral("http://10.0.0.1/"), true);
        row("name starting with a digit", QStringLiteral("https://0.example/"), true);
    }

    void safeReturnURL()
    {
        QFETCH(std::optional<QString>, address);
        QFETCH(bool, kept);
        const std::optional<QString> safe = BlockPage::safeReturnURL(address);
        if (!kept) {
            QVERIFY2(!safe, qPrintable(safe.value_or(QString())));
            QCOMPARE(BlockPage::targetExpression(address), QStringLiteral("null"));
            return;
        }
        QCOMPARE(safe, address); // the text itself, not a normalised form
        const QString expression = BlockPage::targetExpression(address);
        QVERIFY(expression.startsWith(QStringLiteral("atob('")));
        QVERIFY(expression.endsWith(QStringLiteral("')")));
        const QByteArray base64 = expression.mid(6, expression.size() - 8).toLatin1();
        QCOMPARE(base64, address->toUtf8().toBase64());
    }

    void returnTargetIsOnlyBase64_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("apostrophe and end tag")
            << QStringLiteral("https://news.example/it's?q=</script><script>alert('x')");
        QTest::newRow("backslash and quotes") << QStringLiteral("https://news.example/a\\'\";//");
        QTest::newRow("non-ASCII, padding") << QStringLiteral("https://news.example/ü");
        QTest::newRow("line break") << QStringLiteral("https://news.example/a\u2028b");
    }

    void returnTargetIsOnlyBase64()
    {
        QFETCH(QString, address);
        const QString blockPage = BlockPage::render(snapshot(), tasks(2), 2, address);
        const QString ended = BlockPage::blockEnded(address);
        for (const QString& html : {blockPage, ended}) {
            QCOMPARE(scriptTarget(html), std::optional<QString>(address));
            const QString script = element(html, QStringLiteral("<script>"), QStringLiteral("</script>"));
            QVERIFY(!script.isEmpty());
            QVERIFY(!script.contains(QStringLiteral("news.example")));
            QCOMPARE(count(html, QStringLiteral("</script>")), 1);
        }
    }

    void unsafeTargetIsNull()
    {
        for (const std::optional<QString>& address :
             {std::optional<QString>(), std::optional<QString>(QStringLiteral("javascript:alert(1)")),
              std::optional<QString>(QStringLiteral("http://localhost:47831/blocked"))}) {
            QVERIFY(BlockPage::render(snapshot(), {}, 0, address).contains(QStringLiteral("var target = null;")));
            QVERIFY(BlockPage::blockEnded(address).contains(QStringLiteral("var target = null;")));
        }
    }

    // ------------------------------------------------------------ the other two pages

    void blockEndedPage()
    {
        const QString html = BlockPage::blockEnded(QStringLiteral("https://news.example/story"));
        QCOMPARE(element(html, QStringLiteral("<title>"), QStringLiteral("</title>")), QStringLiteral("Quillharbour"));
        QVERIFY(html.contains(QStringLiteral("<style>") + BlockPage::styleSheet + QStringLiteral("</style>")));
        QCOMPARE(element(html, QStringLiteral("<p class=\"eyebrow\">"), QStringLiteral("</p>")),
                 QStringLiteral("Quillharbour"));
        QCOMPARE(element(html, QStringLiteral("<h1>"), QStringLiteral("</h1>")),
                 QStringLiteral("This block has ended"));
        QCOMPARE(element(html, lede, QStringLiteral("</p>")), QStringLiteral("Taking you back to the site…"));
        const QString actions = element(html, QStringLiteral("<div class=\"actions\">"), QStringLiteral("</div>"));
        QVERIFY(actions.contains(QStringLiteral("id=\"back-button\" class=\"dark\"")));
        QVERIFY(actions.contains(QStringLiteral(">Go back</button>")));
        QVERIFY(actions.contains(
            QStringLiteral("<a class=\"outline\" href=\"quillharbour://open\">Open Quillharbour</a>")));
        QCOMPARE(scriptTarget(html), std::optional<QString>(QStringLiteral("https://news.example/story")));
        QVERIFY(!html.contains(QStringLiteral("close-button")));
    }

    void closingPage()
    {
        const QString html = BlockPage::closing();
        QCOMPARE(element(html, QStringLiteral("<title>"), QStringLiteral("</title>")),
                 QStringLiteral("Closing tab · Quillharbour"));
        QVERIFY(html.contains(QStringLiteral("<style>") + BlockPage::styleSheet + QStringLiteral("</style>")));
        QCOMPARE(element(html, QStringLiteral("<p class=\"eyebrow\">"), QStringLiteral("</p>")),
                 QStringLiteral("Quillharbour"));
        QCOMPARE(element(html, QStringLiteral("<h1>"), QStringLiteral("</h1>")),
                 QStringLiteral("Leaving this distraction"));
        QCOMPARE(element(html, lede, QStringLiteral("</p>")),
                 QStringLiteral(
                     "This tab should close automatically. If your browser keeps it open, you can close it normally."));
        QCOMPARE(element(html, QStringLiteral("<div class=\"actions\">"), QStringLiteral("</div>")),
                 QStringLiteral("<a class=\"dark\" href=\"quillharbour://open\">Open Quillharbour</a>"));
        QVERIFY(!html.contains(QStringLiteral("<script")));
    }

    // The pages load nothing but the server's own icon and status.
    void nothingFromOutside()
    {
        static const QRegularExpression external(QStringLiteral("(src|href)=\"(?!/app-icon\\.png\"|quillharbour://)"));
        for (const QString& html :
             {BlockPage::render(snapshot(), tasks(5), 5, QStringLiteral("https://news.example/")),
              BlockPage::blockEnded(QStringLiteral("https://news.example/")), BlockPage::closing()}) {
            QVERIFY(!external.match(html).hasMatch());
            QVERIFY(!BlockPage::styleSheet.contains(QStringLiteral("url(")));
            QVERIFY(!BlockPage::styleSheet.contains(QStringLiteral("@import")));
        }
    }
};

QTEST_GUILESS_MAIN(TestBlockPage)
#include "tst_block_page.moc"
