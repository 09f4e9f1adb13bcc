// Parsers of the login host's process table, vncserver and vncpasswd output.
#include "client/connection/desktop/parsers.h"
#include "client/connection/desktop/session_types.h"

#include <QTest>

using namespace orben;

namespace {
// A TurboVNC Xvnc line as `ps auxnww` prints it; START (ninth column) is 13:05.
const QString kLine = QStringLiteral(
    " 1001  4242  0.3  1.2 215000 48000 ?  Sl  13:05  0:02 /opt/TurboVNC/bin/Xvnc :3 -desktop TurboVNC: "
    "login01:3 (anna) -httpd /opt/TurboVNC/bin//../java -auth /home/anna/.Xauthority -geometry 1920x1080 "
    "-depth 24 -rfbwait 120000 -otpauth -rfbport 5903 -fp catalogue:/etc/X11/fontpath.d -deferupdate 1");
} // namespace

// The parsers take text and return plain values, so each test feeds them sample output and
// compares the result. Many rows start from kLine and change one part, which ties the outcome to
// that part.
class TestVncParsers : public QObject {
    Q_OBJECT
private slots:
    // Rows that expect an error leave the remaining columns as fillers, because xvncLine() returns
    // before it reads them.
    void xvncLine_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("geometry");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("created");
        // The error kinds are stored as int to fit the column type. A line lacking a usable port
        // or geometry is told apart from one in which just the display is not recognised.
        const int ok = int(XvncLineError::NONE), fields = int(XvncLineError::MISSING_FIELDS),
                  nodisp = int(XvncLineError::NO_DISPLAY);
        QTest::newRow("turbovnc") << kLine << ok << "login01:3"
                                  << "1920x1080" << 5903 << "13:05";
        QTest::newRow("no rfbport") << QString(kLine).replace("-rfbport 5903", "") << fields << ""
                                    << "" << 0 << "";
        // The flag is the last word, so there is no value to read after it. This must count as
        // missing and not run past the end of the fields.
        QTest::newRow("rfbport last") << "1001 1 login01:3 -geometry 1x1 -rfbport" << fields << ""
                                      << "" << 0 << "";
        QTest::newRow("port not a number") << QString(kLine).replace("5903", "59x3") << fields << ""
                                           << "" << 0 << "";
        // 70000 is a number but exceeds 65535, the highest TCP port, so it is treated like a
        // missing one.
        QTest::newRow("port out of range") << QString(kLine).replace("5903", "70000") << fields << ""
                                           << "" << 0 << "";
        QTest::newRow("no geometry") << QString(kLine).replace("-geometry", "-geo") << fields << ""
                                     << "" << 0 << "";
        // Port and geometry are fine, but "host:3" does not begin with "login", so no field serves
        // as the display.
        QTest::newRow("no display") << QString(kLine).replace("login01:3", "host:3") << nodisp << ""
                                    << "" << 0 << "";
        // A "login" field that fails the digit test is passed over for a later one.
        QTest::newRow("digit test")
            << "1001 1 a b c d e f 12:00 loginx:3a login:: login02:7 -rfbport 5907 -geometry 800x600" << ok
            << "login02:7"
            << "800x600" << 5907 << "12:00";
        // "login01:3:4" is refused as a whole; it is not cut down to display 3.
        QTest::newRow("two colons") << "1001 1 login01:3:4 -rfbport 5903 -geometry 1x1" << nodisp << ""
                                    << "" << 0 << "";
        QTest::newRow("empty number") << "1001 1 login01: -rfbport 5903 -geometry 1x1" << nodisp << ""
                                      << "" << 0 << "";
        // Counting the fields gives 1001, 1, login01:3, -rfbport, 5903, -rfbport, 6000, -geometry,
        // 1x1. The ninth is the first geometry value, so it also ends up as the start time.
        QTest::newRow("first flag wins") << "1001 1 login01:3 -rfbport 5903 -rfbport 6000 -geometry 1x1 -geometry 2x2"
                                         << ok << "login01:3"
                                         << "1x1" << 5903 << "1x1"; // ninth field, whatever it holds
        // With everything absent, the missing fields are reported and not the missing display.
        QTest::newRow("empty") << "" << fields << ""
                               << "" << 0 << "";
    }
    void xvncLine() {
        QFETCH(QString, line);
        QFETCH(int, error);
        const XvncLine parsed = parse_xvnc_line(line);
        QCOMPARE(int(parsed.error), error);
        // A process is present exactly when there is no error, so callers can test either one.
        QCOMPARE(parsed.process.has_value(), error == int(XvncLineError::NONE));
        if (!parsed.process)
            return;
        QTEST(parsed.process->display, "display");
        QTEST(parsed.process->geometry, "geometry");
        QTEST(parsed.process->port, "port");
        QTEST(parsed.process->created, "created");
        // kLine starts with a blank, so the uid must be the first word and not the text before the
        // first blank. Rows with an error, including the empty line, have already returned, so
        // first() has a field to give.
        QCOMPARE(parsed.process->uid, whitespace_fields(line).first());
    }

    // The listing holds uid 1001, then 10010, which merely starts with the same digits, then 1002,
    // some blank lines and a bare "1001".
    void linesOfUid() {
        const QString listing = kLine + "\n" + QString(kLine).replace(" 1001 ", "10010 ") + "\n" +
                                QString(kLine).replace(" 1001 ", " 1002 ").replace("login01:3", "login01:4") +
                                "\n\n   \n1001\n";
        const QStringList mine = process_lines_of_uid(listing, "1001");
        // The matching line comes back unchanged, leading blank included, and a line made of the
        // uid alone also counts.
        QCOMPARE(mine, (QStringList{kLine, "1001"}));
        // An empty uid must match nothing, not even the blank lines of the listing.
        QVERIFY(process_lines_of_uid(listing, "").isEmpty());
    }

    void rfbport_data() {
        QTest::addColumn<QString>("listing");
        QTest::addColumn<int>("port");
        QTest::newRow("found") << kLine << 5903;
        // The first port in the listing is the one returned, so a second process further down does
        // not change the result.
        QTest::newRow("first of two") << kLine + "\n" + QString(kLine).replace("5903", "5930") << 5903;
        QTest::newRow("none") << "" << 0;
        QTest::newRow("flag last") << "Xvnc :3 -rfbport" << 0;
        // The word after the flag is another flag and not a number, so the result is 0, the same
        // as when no port is found.
        QTest::newRow("garbage") << "Xvnc :3 -rfbport -geometry" << 0;
    }
    void rfbport() {
        QFETCH(QString, listing);
        QTEST(rfbport_from_listing(listing), "port");
    }

    // An empty expected text means that the output did not contain that value; the two values are
    // found independently of each other.
    void vncserver_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("otp");
        const QString turbo = "Desktop 'TurboVNC: login01:3 (anna)' started on display login01:3";
        const QString otp = "Full control one-time password: 51234567";
        // Output of a normal start. The display is taken from the "Desktop" line and the password
        // from its own line, while the lines around them are passed over.
        QTest::newRow("turbovnc 3")
            << QStringList{"",  turbo,
                           "",  "One-Time Password authentication enabled.  Generating initial OTP ...",
                           otp, "Run '/opt/TurboVNC/bin/vncpasswd -o' from within the TurboVNC session or"}
            << "login01:3"
            << "51234567";
        // The other wording of the start message, with blanks around it that must not end up in
        // the display.
        QTest::newRow("new x") << QStringList{"  New 'X' desktop is login02:5  "} << "login02:5"
                               << "";
        // Both wordings fill the same field, so the last one read decides: login02:5 is replaced
        // by login01:3.
        QTest::newRow("later line wins") << QStringList{"New 'X' desktop is login02:5", turbo} << "login01:3"
                                         << "";
        // Here the last password counts, whereas otp_from_vncpasswd_output() keeps the first.
        QTest::newRow("later password wins") << QStringList{otp, "Full control one-time password: 99999999"} << ""
                                             << "99999999";
        // Each line stops just before its value. The parser has to leave the field empty instead
        // of reading beyond the last word.
        QTest::newRow("short lines") << QStringList{"New 'X' desktop is",
                                                    "Desktop 'TurboVNC:", "Full control one-time password:"}
                                     << ""
                                     << "";
        QTest::newRow("nothing") << QStringList{"Xvnc failed", "\t"} << ""
                                 << "";
    }
    void vncserver() {
        QFETCH(QStringList, lines);
        const VncServerReport report = parse_vncserver_output(lines);
        QTEST(report.display, "display");
        QTEST(report.otp, "otp");
    }

    // View-only passwords are recognised as well as full-control ones, so neither kind of line
    // passes as ordinary output.
    void passwordLinesAreRecognised_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("secret");
        QTest::newRow("full") << "Full control one-time password: 1" << true;
        QTest::newRow("view") << "View-only one-time password: 1" << true;
        QTest::newRow("other") << "Log file is /home/a/.vnc/login01:3.log" << false;
    }
    void passwordLinesAreRecognised() {
        QFETCH(QString, line);
        QTEST(carries_one_time_password(line), "secret");
    }

    void displayNumber_data() {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("number");
        QTest::newRow("plain") << "login01:3"
                               << "3";
        // Everything after the first colon is returned, further colons included, and no check is
        // made that it is a number.
        QTest::newRow("first colon") << "a:b:c"
                                     << "b:c";
        QTest::newRow("no colon") << "login01"
                                  << "";
    }
    void displayNumber() {
        QFETCH(QString, display);
        QTEST(display_number(display), "number");
    }

    void vncpasswd_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("otp");
        // The blanks before the password and the trailing carriage return are removed, and the
        // unrelated line above it is ignored.
        QTest::newRow("found") << QStringList{"noise", "Full control one-time password:   87654321 \r"} << "87654321";
        QTest::newRow("first wins") << QStringList{"Full control one-time password: 1",
                                                   "Full control one-time password: 2"}
                                    << "1";
        // No blank is needed after the colon, and a blank inside the password is kept.
        QTest::newRow("rest of line") << QStringList{"Full control one-time password:ab cd"} << "ab cd";
        // A password line with nothing but blanks after the colon does not end the search; the
        // next line supplies the 3.
        QTest::newRow("empty password skipped")
            << QStringList{"Full control one-time password:  ", "Full control one-time password: 3"} << "3";
        // The text must start in the first column, so one leading blank is enough for the line to
        // be ignored.
        QTest::newRow("indented is not the line") << QStringList{" Full control one-time password: 4"} << "";
        QTest::newRow("none") << QStringList{} << "";
    }
    void vncpasswd() {
        QFETCH(QStringList, lines);
        QFETCH(QString, otp);
        const auto found = otp_from_vncpasswd_output(lines);
        // An empty expected password stands for no result at all, so these rows also check that
        // the parser does not return an empty string as a find.
        QCOMPARE(found.has_value(), !otp.isEmpty());
        if (found)
            QCOMPARE(*found, otp);
    }

    // Both kinds of session answer is_shared(), but from different sources: an owned one from the
    // flag given to its constructor, a shared one from whether its share map has entries.
    void sessionKinds() {
        const UserInfo anna{"anna", "Anna A", "1001"};
        const OwnedSession owned(anna, "login01:3", "1x1", "13:05", "10.1.20.10", 5903, false);
        const SharedSession shared(anna, "login01:3", "1x1", "13:05", "10.1.20.10", 5903, {});
        QCOMPARE(owned.is_shared(), QString("No"));
        QCOMPARE(OwnedSession(anna, "d", "", "", "", 1, true).is_shared(), QString("Yes"));
        QCOMPARE(shared.is_shared(), QString("No"));
        QCOMPARE(SharedSession(anna, "d", "", "", "", 1, {{"1002", ShareType::VIEW}}).is_shared(), QString("Yes"));
    }

    void shareTypes_data() {
        QTest::addColumn<QString>("letter");
        QTest::addColumn<QString>("text");
        QTest::newRow("F") << "F"
                           << "Full";
        QTest::newRow("V") << "V"
                           << "View";
        // Letters are case-sensitive: a small "f" gives None, not Full, so an unexpected letter
        // grants no access.
        QTest::newRow("other") << "f"
                               << "None";
        QTest::newRow("empty") << ""
                               << "None";
    }
    void shareTypes() {
        QFETCH(QString, letter);
        QFETCH(QString, text);
        const ShareType type = share_type_from_letter(letter);
        QCOMPARE(share_type_text(type), text);
        // The text must lead back to the same type, so a choice shown as text can be read back
        // without loss.
        QCOMPARE(share_type_from_text(text), type);
    }
};

QTEST_APPLESS_MAIN(TestVncParsers)
#include "test_vnc_parsers.moc"
