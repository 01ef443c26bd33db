// Profile values of the core (zodiac animal, star sign, gender, blood type, level, birth
// date) turned into the texts and image names the profile and contact windows show. Stateless.
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

class IMServiceUtility {
public:
    static QString getZodiacStringWithZodiac(int code);
    static int getZodiacWithZodiacString(const QString& text);
    static QString getZodiacImageNameWithZodiac(int code);
    static QString getConstellationStringWithConstellation(int code);
    static int getConstellationWithConstellationString(const QString& text);
    static QString getConstellationImageNameWithConstellation(int code);
    // The animal of the date's lunar year and the date's star sign, from the client
    // interface's calendar; a date it cannot place reads as "未公开".
    static QString getZodiacStringWithYear(int year, int month, int day);
    static QString getZodiacImageNameWithYear(int year, int month, int day);
    static QString getConstellationStringWithYear(int year, int month, int day);
    static QString getConstellationImageNameWithYear(int year, int month, int day);

    static QString getGenderString(int code);
    static int getGenderType(const QString& text);
    static QString getGenderImageName(int code);
    static int getBloodType(const QString& text);
    // 1 A, 2 B, 3 AB, 4 O, 5 other; "未知" for anything else.
    static QString getBloodTypeString(int code);

    // Age in whole years on `today` (default: the local date), clamped to 0..110; the birthday
    // itself counts as the day the age goes up.
    static int getAgeWithYear(int year, int month, int day, QDate today = QDate());
    // Level icons from the most valuable down: cup 27, gold 9, silver 3, bronze 1; empty for a
    // level of 0 or below.
    static QStringList getLevelImageStringArrayWithLevel(int level);

    // The single-sign-on pages: the core builds the address (page kind 1010 the credits,
    // 1011 the change of mobile number) for the signed-in agent, and it is opened in the
    // default browser. The address carries the user's credential and comes from the service's
    // navigation data, so only an https address with a host is opened. `open` replaces the
    // browser (tests); answers whether a page was opened.
    using UrlOpener = std::function<void(const QUrl&)>;
    static bool redirectToCreditsWebPage(const UrlOpener& open = {});
    static bool redirectToChangeMobileNumWebPage(const UrlOpener& open = {});
    static bool redirectToSsiWebPage(int agent, int kind, const UrlOpener& open = {});
    static bool isCredentialAddress(const QUrl& url);
    // Whether the number is the operator's, as the core tells; false when it cannot tell.
    static bool isMobileNum(const QString& text);
};
