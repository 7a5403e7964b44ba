#include "TestEnvironment.h"
#include "model/BlockRule.h"
#include "model/DoomScroll.h"

#include <QtTest>

Q_DECLARE_METATYPE(BlockRule)

namespace {

using Minutes = std::optional<qint64>;

QString repeated(QChar c, int count)
{
    return QString(count, c);
}

// A label made of `count` user-perceived characters that each take two UTF-16 units
// (u + combining diaeresis), so code-unit counting and character counting disagree.
QString decomposedLabel(int count)
{
    QString label;
    for (int i = 0; i < count; ++i)
        label += QStringLiteral("u\u0308");
    return label;
}

BlockRule allDayRule()
{
    BlockRule rule;
    rule.id = QUuid(QStringLiteral("{6F1C2B7E-3D4A-4E5F-8A9B-0C1D2E3F4A5B}"));
    rule.domain = QStringLiteral("example.com");
    rule.displayName = QStringLiteral("Example");
    rule.blockApplySchedule = BlockApplySchedule{};
    rule.createdAt = TestEnvironment::at(2025, 3, 1, 9, 0);
    rule.updatedAt = rule.createdAt;
    return rule;
}

BlockRule limitRule(Minutes minutes)
{
    BlockRule rule = allDayRule();
    rule.blockApplySchedule.isAllDay = false;
    rule.blockApplySchedule.isAfterMaxDailyTime = true;
    rule.dailyLimitMinutes = minutes;
    return rule;
}

BlockRule windowRule(Minutes startHour, Minutes startMinute, Minutes endHour, Minutes endMinute)
{
    BlockRule rule = allDayRule();
    rule.blockApplySchedule = BlockApplySchedule{false, false, startHour, startMinute, endHour, endMinute};
    return rule;
}

BlockRule withDomain(BlockRule rule, const QString& domain)
{
    rule.domain = domain;
    return rule;
}

BlockRule withDays(BlockRule rule, const QSet<int>& days)
{
    rule.activeWeekdays = days;
    return rule;
}

BlockRule withBreak(BlockRule rule, bool allowed)
{
    rule.allowOneBreak = allowed;
    return rule;
}

const QSet<int> weekdaysMonToFri{2, 3, 4, 5, 6};

DoomScrollConfig doomScrollOf(const QStringList& domains, bool enabled = true)
{
    DoomScrollConfig config;
    config.isEnabled = enabled;
    for (const QString& d : domains)
        config.domains.push_back(DoomScrollDomain{QUuid::createUuid(), d});
    return config;
}

} // namespace

class TestDomains : public QObject {
    Q_OBJECT
private slots:
    void normalizedDomain_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");

        QTest::newRow("full address with spaces") << "  HTTPS://WWW.Example.COM/Some/Path?q=1  "
                                                  << "example.com";
        QTest::newRow("bare name") << "example.com"
                                   << "example.com";
        QTest::newRow("capitals") << "EXAMPLE.COM"
                                  << "example.com";
        QTest::newRow("tabs and newlines") << "\t\n example.com \r\n"
                                           << "example.com";
        QTest::newRow("unicode spaces") << "\u00A0example.com\u3000"
                                        << "example.com";
        QTest::newRow("trailing dot") << "example.com."
                                      << "example.com";
        QTest::newRow("leading and trailing dots") << "..example.com.."
                                                   << "example.com";
        QTest::newRow("dot before www") << ".www.example.com"
                                        << "example.com";
        QTest::newRow("www and trailing dot") << "www.example.com."
                                              << "example.com";
        QTest::newRow("subdomain kept") << "m.example.com"
                                        << "m.example.com";
        QTest::newRow("one www removed") << "www.www.example.com"
                                         << "www.example.com";
        QTest::newRow("www only as a whole label") << "wwwexample.com"
                                                   << "wwwexample.com";
        QTest::newRow("www alone") << "www."
                                   << "www";
        QTest::newRow("www in the middle") << "shop.www.example.com"
                                           << "shop.www.example.com";
        QTest::newRow("path without scheme") << "example.com/some/path"
                                             << "example.com";
        QTest::newRow("query without scheme") << "example.com?ref=home"
                                              << "example.com";
        QTest::newRow("fragment") << "https://example.com/#top"
                                  << "example.com";
        QTest::newRow("port") << "example.com:8080/x"
                              << "example.com";
        QTest::newRow("empty port") << "example.com:/x"
                                    << "example.com";
        QTest::newRow("port with scheme") << "http://www.example.com:443"
                                          << "example.com";
        QTest::newRow("user") << "someone@example.com"
                              << "example.com";
        QTest::newRow("user and password") << "https://someone:secret@www.example.com:8443/inbox"
                                           << "example.com";
        // Without "://" the text is read as an authority, so "mailto:" becomes user information.
        QTest::newRow("mailto") << "mailto:someone@example.com"
                                << "example.com";
        QTest::newRow("other scheme") << "ftp://files.example.org/pub"
                                      << "files.example.org";
        QTest::newRow("scheme without host") << "file:///etc/hosts"
                                             << "";
        QTest::newRow("scheme only") << "https://"
                                     << "";
        QTest::newRow("only dots") << ".."
                                   << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("spaces only") << "   \t\n"
                                     << "";
        QTest::newRow("space inside host") << "exa mple.com"
                                           << "";
        QTest::newRow("zero-width space inside host") << "exa\u200Bmple.com"
                                                      << "";
        QTest::newRow("address in query, no scheme") << "example.com/?next=https://example.org"
                                                     << "";
        QTest::newRow("address in query, with scheme") << "https://example.com/?next=https://example.org"
                                                       << "example.com";
        QTest::newRow("unicode label") << "Bücher.example"
                                       << "bücher.example";
        QTest::newRow("unicode capitals") << "https://WWW.BÜCHER.example/"
                                          << "bücher.example";
        QTest::newRow("non-BMP letter") << "\U00010400.example"
                                        << "\U00010428.example";
        QTest::newRow("emoji host survives") << "\U0001F600.example"
                                             << "\U0001F600.example";
        QTest::newRow("percent escape") << "ex%61mple.com"
                                        << "example.com";
        QTest::newRow("percent escape of www") << "%77ww.example.com"
                                               << "example.com";
        // A normalised domain is lower case even when the capital only appears after decoding.
        QTest::newRow("escaped capital") << "ex%41mple.com"
                                         << "example.com";
        QTest::newRow("escaped UTF-8") << "b%C3%BCcher.example"
                                       << "bücher.example";
        QTest::newRow("escape not UTF-8") << "%FF.example"
                                          << "";
        QTest::newRow("broken escape") << "ex%zzample.com"
                                       << "";
        QTest::newRow("truncated escape") << "example.com%4"
                                          << "";
        QTest::newRow("IPv6 literal") << "[2001:DB8::1]:8443/admin"
                                      << "2001:db8::1";
        QTest::newRow("IPv6 loopback with scheme") << "http://[::1]/"
                                                   << "::1";
        QTest::newRow("IPv6 unclosed") << "[::1"
                                       << "";
        QTest::newRow("IPv6 junk") << "[example]"
                                   << "";
        QTest::newRow("IPv6 junk after bracket") << "[::1]x"
                                                 << "";
        QTest::newRow("IPv4") << "http://192.168.0.1:8080/"
                              << "192.168.0.1";
        QTest::newRow("port with letters") << "example.com:80a"
                                           << "";
        QTest::newRow("negative port") << "example.com:-1"
                                       << "";
        QTest::newRow("about page") << "about:blank"
                                    << "";
        QTest::newRow("colon in relative path") << "a:b/?go=https://example.org"
                                                << "";
    }
    void normalizedDomain()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(BlockRule::normalizedDomain(input), expected);
        // Stored domains are normalised again on every match, so a result must survive a second
        // pass. IPv6 literals lose their brackets and are never valid rule domains anyway.
        if (!expected.contains(u':'))
            QCOMPARE(BlockRule::normalizedDomain(expected),
                     expected.startsWith(QLatin1String("www.")) ? expected.mid(4) : expected);
    }

    void isValidDomain_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("valid");

        const QString a63 = repeated(u'a', 63);
        const QString b63 = repeated(u'b', 63);
        const QString c63 = repeated(u'c', 63);
        const QString name253 = a63 + u'.' + b63 + u'.' + c63 + u'.' + repeated(u'd', 61);
        const QString name254 = a63 + u'.' + b63 + u'.' + c63 + u'.' + repeated(u'd', 62);
        QCOMPARE(name253.size(), 253);
        QCOMPARE(name254.size(), 254);

        QTest::newRow("plain") << "example.com" << true;
        QTest::newRow("typed address") << "  https://WWW.Example.com/path?q=1 " << true;
        QTest::newRow("trailing dot") << "example.com." << true;
        QTest::newRow("subdomains") << "a.b.c.example.co.uk" << true;
        QTest::newRow("no dot") << "localhost" << false;
        QTest::newRow("single label with trailing dot") << "com." << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("not parseable") << "exa mple.com" << false;
        QTest::newRow("double dot") << "example..com" << false;
        QTest::newRow("hyphen inside") << "my-site.example" << true;
        QTest::newRow("double hyphen inside") << "xn--bcher-kva.example" << true;
        QTest::newRow("leading hyphen") << "-example.com" << false;
        QTest::newRow("trailing hyphen") << "example-.com" << false;
        QTest::newRow("hyphen edge in tld") << "example.com-" << false;
        QTest::newRow("hyphen-only label") << "-.example.com" << false;
        QTest::newRow("underscore") << "my_site.example.com" << false;
        QTest::newRow("plus sign") << "a+b.example.com" << false;
        QTest::newRow("dollar sign") << "a$b.example.com" << false;
        QTest::newRow("63-character label") << a63 + ".com" << true;
        QTest::newRow("64-character label") << repeated(u'a', 64) + ".com" << false;
        QTest::newRow("63-character last label") << "example." + a63 << true;
        QTest::newRow("64-character last label") << "example." + repeated(u'a', 64) << false;
        QTest::newRow("253 characters") << name253 << true;
        QTest::newRow("254 characters") << name254 << false;
        // Length is measured after normalisation.
        QTest::newRow("253 after www removed") << "www." + name253 << true;
        QTest::newRow("253 with trailing dot") << name253 + u'.' << true;
        QTest::newRow("dotted IPv4") << "192.168.0.1" << true;
        QTest::newRow("digits only") << "1.2" << true;
        QTest::newRow("IPv6") << "[2001:db8::1]" << false;
        QTest::newRow("unicode letters") << "Bücher.example" << true;
        QTest::newRow("CJK") << "例え.テスト" << true;
        QTest::newRow("non-BMP letter") << "\U00010400.example" << true;
        QTest::newRow("combining mark") << "cafe\u0301.example" << true;
        QTest::newRow("other digits") << "\u0661\u0662\u0663.example" << true;
        QTest::newRow("63 decomposed characters") << decomposedLabel(63) + ".example" << true;
        QTest::newRow("64 decomposed characters") << decomposedLabel(64) + ".example" << false;
        QTest::newRow("emoji") << "\U0001F600.example" << false;
        QTest::newRow("symbol") << "shop\u2122.example" << false;
        QTest::newRow("escaped space") << "exa%20mple.com" << false;
        QTest::newRow("escaped slash") << "a%2Fb.example.com" << false;
    }
    void isValidDomain()
    {
        QFETCH(QString, input);
        QFETCH(bool, valid);
        QCOMPARE(BlockRule::isValidDomain(input), valid);
    }

    void hostMatches_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<bool>("matches");

        QTest::newRow("subdomain") << "news.example.com"
                                   << "example.com" << true;
        QTest::newRow("deep subdomain") << "a.b.news.example.com"
                                        << "example.com" << true;
        QTest::newRow("equal") << "example.com"
                               << "example.com" << true;
        QTest::newRow("www host") << "www.example.com"
                                  << "example.com" << true;
        QTest::newRow("www domain") << "example.com"
                                    << "www.example.com" << true;
        QTest::newRow("suffix without dot") << "notexample.com"
                                            << "example.com" << false;
        QTest::newRow("parent of domain") << "example.com"
                                          << "news.example.com" << false;
        QTest::newRow("sibling") << "mail.example.com"
                                 << "news.example.com" << false;
        QTest::newRow("domain as prefix") << "example.com.example.org"
                                          << "example.com" << false;
        QTest::newRow("shorter tld") << "example.co"
                                     << "example.com" << false;
        QTest::newRow("host is a full address") << "https://m.example.com:443/feed?x=1"
                                                << "example.com" << true;
        QTest::newRow("domain written loosely") << "news.example.com"
                                                << "  HTTPS://WWW.EXAMPLE.COM./ " << true;
        QTest::newRow("trailing dot host") << "news.example.com."
                                           << "example.com" << true;
        QTest::newRow("unicode") << "shop.bücher.example"
                                 << "BÜCHER.example" << true;
        QTest::newRow("empty domain") << "example.com"
                                      << "" << false;
        QTest::newRow("unparseable domain") << "example.com"
                                            << "exa mple.com" << false;
        QTest::newRow("empty host") << ""
                                    << "example.com" << false;
        QTest::newRow("both empty") << ""
                                    << "" << false;
        QTest::newRow("both unparseable") << "a b"
                                          << "c d" << false;
    }
    void hostMatches()
    {
        QFETCH(QString, host);
        QFETCH(QString, domain);
        QFETCH(bool, matches);
        QCOMPARE(BlockRule::hostMatches(host, domain), matches);
    }

    void suggestedDisplayName_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");

        QTest::newRow("x") << "x.com"
                           << "X";
        QTest::newRow("youtube") << "youtube.com"
                                 << "YouTube";
        QTest::newRow("tiktok") << "tiktok.com"
                                << "TikTok";
        QTest::newRow("linkedin") << "linkedin.com"
                                  << "LinkedIn";
        QTest::newRow("netflix") << "netflix.com"
                                 << "Netflix";
        QTest::newRow("twitch") << "twitch.tv"
                                << "Twitch";
        QTest::newRow("reddit") << "reddit.com"
                                << "Reddit";
        QTest::newRow("discord") << "discord.com"
                                 << "Discord";
        QTest::newRow("facebook") << "facebook.com"
                                  << "Facebook";
        QTest::newRow("instagram") << "instagram.com"
                                   << "Instagram";
        QTest::newRow("pinterest") << "pinterest.com"
                                   << "Pinterest";
        QTest::newRow("news") << "news.example.org"
                              << "Hacker News";

        QTest::newRow("www removed first") << "www.reddit.com"
                                           << "Reddit";
        QTest::newRow("typed in capitals") << "  HTTPS://WWW.YOUTUBE.COM/watch?v=1 "
                                           << "YouTube";
        QTest::newRow("known site, other tld") << "linkedin.co.uk"
                                               << "LinkedIn";
        QTest::newRow("only the first label counts") << "m.youtube.com"
                                                     << "M";
        QTest::newRow("known key must be whole label") << "newsletter.example.com"
                                                       << "Newsletter";
        QTest::newRow("unknown subdomain") << "mail.example.com"
                                           << "Mail";
        QTest::newRow("unknown site") << "example.co.uk"
                                      << "Example";
        QTest::newRow("capitals lowered") << "EXAMPLE.com"
                                          << "Example";
        QTest::newRow("unicode first letter") << "bücher.example"
                                              << "Bücher";
        QTest::newRow("unicode capital first letter") << "ÉCOLE.example"
                                                      << "École";
        QTest::newRow("digits") << "123.example"
                                << "123";
        QTest::newRow("no dot") << "localhost"
                                << "Localhost";
        QTest::newRow("leading dots") << "..example.com"
                                      << "Example";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("spaces only") << "   "
                                     << "";
        QTest::newRow("unparseable") << "exa mple.com"
                                     << "";
    }
    void suggestedDisplayName()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(BlockRule::suggestedDisplayName(input), expected);
    }

    void doomScrollMatches_data()
    {
        QTest::addColumn<QStringList>("domains");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("matches");

        const QStringList single{QStringLiteral("tiktok.com")};
        QTest::newRow("www host") << single << "www.tiktok.com" << true;
        QTest::newRow("mobile host") << single << "m.tiktok.com" << true;
        QTest::newRow("same host") << single << "tiktok.com" << true;
        QTest::newRow("tab address") << single << "https://www.tiktok.com/@someone/video/1" << true;
        QTest::newRow("other tld") << single << "tiktok.co" << false;
        QTest::newRow("suffix without dot") << single << "nottiktok.com" << false;
        QTest::newRow("domain as prefix") << single << "tiktok.com.example.org" << false;
        QTest::newRow("empty host") << single << "" << false;
        QTest::newRow("empty list") << QStringList{} << "www.tiktok.com" << false;
        QTest::newRow("empty list, empty host") << QStringList{} << "" << false;
        QTest::newRow("stored loosely") << QStringList{QStringLiteral(" HTTPS://WWW.TikTok.com./ ")} << "tiktok.com"
                                        << true;
        QTest::newRow("later entry") << QStringList{"", "not a domain", "example.org", "tiktok.com"} << "vm.tiktok.com"
                                     << true;
        QTest::newRow("no entry") << QStringList{"example.org", "example.net"} << "example.com" << false;
        QTest::newRow("empty entry, empty host") << QStringList{""} << "" << false;
    }
    void doomScrollMatches()
    {
        QFETCH(QStringList, domains);
        QFETCH(QString, host);
        QFETCH(bool, matches);
        QCOMPARE(doomScrollOf(domains).matches(host), matches);
        // The enabled switch is the caller's business.
        QCOMPARE(doomScrollOf(domains, false).matches(host), matches);
    }

    void isLoosened_data()
    {
        QTest::addColumn<BlockRule>("before");
        QTest::addColumn<BlockRule>("after");
        QTest::addColumn<bool>("loosened");

        const BlockRule allDay = allDayRule();
        const BlockRule nineToFive = windowRule(9, 0, 17, 0);
        const BlockRule overnight = windowRule(22, 0, 6, 0);
        const BlockRule limit30 = limitRule(30);

        QTest::newRow("unchanged") << allDay << allDay << false;
        {
            BlockRule renamed = allDay;
            renamed.displayName = QStringLiteral("Something else");
            QTest::newRow("display name only") << allDay << renamed << false;
        }
        {
            BlockRule other = limit30;
            other.id = QUuid(QStringLiteral("{00000000-0000-4000-8000-000000000001}"));
            other.createdAt += 86400;
            other.updatedAt += 3 * 86400;
            other.urgentBreakUsedCalendarDay = 20250302;
            QTest::newRow("bookkeeping fields only") << limit30 << other << false;
        }

        // Site
        QTest::newRow("domain gains www") << allDay << withDomain(allDay, "www.example.com") << false;
        QTest::newRow("domain written as address")
            << allDay << withDomain(allDay, " https://Example.COM./home") << false;
        QTest::newRow("domain to subdomain") << allDay << withDomain(allDay, "news.example.com") << true;
        QTest::newRow("domain to parent") << withDomain(allDay, "news.example.com") << allDay << true;
        QTest::newRow("domain to other site") << allDay << withDomain(allDay, "example.org") << true;
        QTest::newRow("other site, otherwise tighter")
            << withDays(limitRule(30), weekdaysMonToFri) << withDomain(allDay, "example.org") << true;

        // Urgent break
        QTest::newRow("break switched on") << allDay << withBreak(allDay, true) << true;
        QTest::newRow("break switched off") << withBreak(allDay, true) << allDay << false;
        QTest::newRow("break stays on") << withBreak(allDay, true) << withBreak(allDay, true) << false;
        QTest::newRow("break on, days added")
            << withDays(allDay, weekdaysMonToFri) << withBreak(withDays(allDay, {}), true) << true;

        // Weekdays; the empty set is every day
        QTest::newRow("every day to Mon-Fri") << allDay << withDays(allDay, weekdaysMonToFri) << true;
        QTest::newRow("Mon-Fri to every day") << withDays(allDay, weekdaysMonToFri) << allDay << false;
        QTest::newRow("Mon-Fri to Mon-Sat")
            << withDays(allDay, weekdaysMonToFri) << withDays(allDay, {2, 3, 4, 5, 6, 7}) << false;
        QTest::newRow("Mon-Fri to Mon-Thu")
            << withDays(allDay, weekdaysMonToFri) << withDays(allDay, {2, 3, 4, 5}) << true;
        QTest::newRow("empty to all seven") << allDay << withDays(allDay, {1, 2, 3, 4, 5, 6, 7}) << false;
        QTest::newRow("all seven to empty") << withDays(allDay, {1, 2, 3, 4, 5, 6, 7}) << allDay << false;
        QTest::newRow("every day to six days") << allDay << withDays(allDay, {1, 2, 3, 4, 5, 6}) << true;
        QTest::newRow("weekend to weekdays") << withDays(allDay, {1, 7}) << withDays(allDay, weekdaysMonToFri) << true;
        QTest::newRow("days dropped, schedule tightened")
            << withDays(limit30, weekdaysMonToFri) << withDays(allDay, {2, 3}) << true;

        // Mode changes
        QTest::newRow("all day to limit") << allDay << limit30 << true;
        QTest::newRow("all day to zero limit") << allDay << limitRule(0) << true;
        QTest::newRow("all day to window") << allDay << nineToFive << true;
        QTest::newRow("all day to whole-day window") << allDay << windowRule(0, 0, 0, 0) << true;
        QTest::newRow("limit to all day") << limit30 << allDay << false;
        QTest::newRow("window to all day") << nineToFive << allDay << false;
        QTest::newRow("limit to window") << limit30 << nineToFive << true;
        QTest::newRow("window to limit") << nineToFive << limit30 << true;
        QTest::newRow("incomplete window to limit") << windowRule(9, 0, std::nullopt, 0) << limit30 << true;
        {
            // The all-day flag wins over the limit flag on both sides.
            BlockRule bothFlags = limit30;
            bothFlags.blockApplySchedule.isAllDay = true;
            QTest::newRow("both flags to limit") << bothFlags << limitRule(600) << true;
            QTest::newRow("limit to both flags") << limitRule(5) << bothFlags << false;
        }
        {
            BlockRule allDayWithLeftovers = allDay;
            allDayWithLeftovers.blockApplySchedule.startHour = 9;
            allDayWithLeftovers.blockApplySchedule.startMinute = 0;
            allDayWithLeftovers.blockApplySchedule.endHour = 10;
            allDayWithLeftovers.blockApplySchedule.endMinute = 0;
            allDayWithLeftovers.dailyLimitMinutes = 500;
            QTest::newRow("all day, stale fields changed") << allDay << allDayWithLeftovers << false;
        }

        // Daily limit; an absent limit counts as 0
        QTest::newRow("limit raised") << limit30 << limitRule(45) << true;
        QTest::newRow("limit lowered") << limit30 << limitRule(20) << false;
        QTest::newRow("limit same") << limit30 << limitRule(30) << false;
        QTest::newRow("limit removed") << limit30 << limitRule(std::nullopt) << false;
        QTest::newRow("limit added") << limitRule(std::nullopt) << limit30 << true;
        QTest::newRow("limit absent both") << limitRule(std::nullopt) << limitRule(std::nullopt) << false;
        QTest::newRow("zero to absent") << limitRule(0) << limitRule(std::nullopt) << false;
        QTest::newRow("absent to zero") << limitRule(std::nullopt) << limitRule(0) << false;
        {
            BlockRule window = nineToFive;
            window.dailyLimitMinutes = 600;
            QTest::newRow("limit changed in window mode") << nineToFive << window << false;
        }

        // Time windows
        QTest::newRow("same window") << nineToFive << windowRule(9, 0, 17, 0) << false;
        QTest::newRow("window widened") << nineToFive << windowRule(8, 0, 18, 0) << false;
        QTest::newRow("window starts later") << nineToFive << windowRule(10, 0, 17, 0) << true;
        QTest::newRow("window ends a minute early") << nineToFive << windowRule(9, 0, 16, 59) << true;
        QTest::newRow("window ends a minute late") << nineToFive << windowRule(9, 0, 17, 1) << false;
        QTest::newRow("window shifted") << nineToFive << windowRule(10, 0, 18, 0) << true;
        QTest::newRow("window to whole day") << nineToFive << windowRule(0, 0, 0, 0) << false;
        QTest::newRow("window to equal start and end") << nineToFive << windowRule(8, 30, 8, 30) << false;
        QTest::newRow("whole day to window") << windowRule(0, 0, 0, 0) << nineToFive << true;
        QTest::newRow("window to its complement") << nineToFive << windowRule(17, 0, 9, 0) << true;
        QTest::newRow("window to nearly whole day across midnight") << nineToFive << windowRule(8, 0, 7, 0) << false;
        QTest::newRow("overnight widened") << overnight << windowRule(21, 0, 7, 0) << false;
        QTest::newRow("overnight starts later") << overnight << windowRule(23, 0, 6, 0) << true;
        QTest::newRow("overnight ends earlier") << overnight << windowRule(22, 0, 5, 59) << true;
        QTest::newRow("overnight to until midnight") << overnight << windowRule(22, 0, 0, 0) << true;
        QTest::newRow("until midnight to overnight") << windowRule(22, 0, 0, 0) << overnight << false;
        QTest::newRow("evening to overnight") << windowRule(20, 0, 23, 59) << windowRule(19, 0, 1, 0) << false;
        QTest::newRow("overnight to daytime") << overnight << windowRule(0, 0, 23, 0) << true;
        QTest::newRow("short overnight inside daytime")
            << windowRule(23, 30, 0, 30) << windowRule(0, 0, 23, 59) << true;

        // Incomplete windows cover nothing
        QTest::newRow("incomplete old window")
            << windowRule(9, 0, 17, std::nullopt) << windowRule(10, 0, 11, 0) << false;
        QTest::newRow("both incomplete") << windowRule(std::nullopt, std::nullopt, std::nullopt, std::nullopt)
                                         << windowRule(9, std::nullopt, 17, 0) << false;
        QTest::newRow("new window missing start hour") << nineToFive << windowRule(std::nullopt, 0, 17, 0) << true;
        QTest::newRow("new window missing end minute") << nineToFive << windowRule(9, 0, 17, std::nullopt) << true;
        QTest::newRow("whole day to incomplete") << windowRule(0, 0, 0, 0) << windowRule(0, 0, 0, std::nullopt) << true;
    }
    void isLoosened()
    {
        QFETCH(BlockRule, before);
        QFETCH(BlockRule, after);
        QFETCH(bool, loosened);
        QCOMPARE(after.isLoosened(before), loosened);
    }
};

QTEST_GUILESS_MAIN(TestDomains)
#include "tst_domains.moc"
