/*
 * Supplies the text of the legal and help dialog, keeps its current tab and opens that tab's web
 * page. The text is built afresh by one function per tab, from literals, platform variants chosen
 * at compile time and values of the build configuration. The tab number ties the parts together:
 * titles, pages and web paths must follow the same tab order. The current tab is held within the
 * first and last tab both at construction and on each change, so opening the browser starts from a
 * listed tab.
 */
#include "presentation/views/legal_and_help_state.h"

#include "account/zoom_endpoints.h"
#include "stowline/build_config.h"
#include "stowline/build_info.h"

#include <algorithm>

namespace stowline {

namespace {
// Heading and paragraph blocks share one type; the flag alone tells the view which it has.
HelpBlock heading(const QString& text) {
    return {.heading = true, .text = text};
}
HelpBlock paragraph(const QString& text) {
    return {.heading = false, .text = text};
}
QString site() {
    // Trailing slashes go, however many there are, because callers append paths that begin with
    // one: a root ending in "//" plus "/docs" would otherwise hold three in a row. An empty root
    // stays empty.
    QString root = QString::fromUtf8(build::website);
    while (root.endsWith(QLatin1Char('/'))) {
        root.chop(1);
    }
    return root;
}

QList<HelpBlock> userGuide() {
#ifdef Q_OS_WIN
    // Both variants are spliced into the literals below, so each must fit its place: the system
    // name is followed there by a full stop, while the uninstall step brings its own number and
    // must stay the fourth of section 4.
    const QString system = QStringLiteral("Windows 10 or Windows 11, 64-bit");
    const QString uninstall =
        QStringLiteral("4. Uninstall Stowline from Windows Settings > Installed Apps.");
#else
    const QString system = QStringLiteral("A 64-bit Linux desktop (X11 or Wayland)");
    const QString uninstall =
        QStringLiteral("4. Uninstall Stowline with your distribution's package manager.");
#endif
    return {
        heading(QStringLiteral("1. Prerequisites")),
        paragraph(
            QStringLiteral("• Zoom Account: Cloud Recording enabled (Pro, Business, "
                           "Enterprise, or Education plan).\n• Operating System: ") +
            system +
            QStringLiteral(".\n• Internet: A connection to sign in and download recordings.")),
        heading(QStringLiteral("2. Adding the App (Installation & Sign-In)")),
        paragraph(QStringLiteral(
            "1. Enter the Client ID and Client Secret of your Zoom App Marketplace app on the "
            "sign-in screen.\n2. Click \"Sign In with Zoom (Browser)\" to open your default "
            "browser.\n3. Log in to Zoom and click \"Allow\" to grant read access to your "
            "recordings.\n4. The web redirect brings you back to the desktop app.")),
        heading(QStringLiteral("3. Using the App")),
        paragraph(QStringLiteral(
            "• Recordings Tab: Browse your cloud recordings, search them by topic or meeting "
            "ID, and pick whole meetings or single files to back up.\n• Downloads Tab: Watch "
            "each transfer's progress; pause, resume, cancel or retry it.\n• Audit Report "
            "Tab: Check every archived file against Zoom (size, MD5 and SHA-256) and export a "
            "report of the meetings you can safely delete from the Zoom cloud.\n• Settings "
            "Tab: Choose the local storage folder or "
            "connect a private WebDAV / Nextcloud server.\n• Background Mode: Closing the window "
            "minimizes Stowline to the system tray so that backups go on.\n• Keyboard: Ctrl+F "
            "searches, F5 or Ctrl+R refreshes, the arrows and Space pick meetings, Enter opens a "
            "meeting's files or starts a confirmed backup, Escape closes panels and dialogs.")),
        heading(QStringLiteral("4. Removing the App (Deauthorization)")),
        paragraph(QStringLiteral(
                      "1. On Zoom's App Marketplace web site, open Manage > Added Apps.\n2. Click "
                      "\"Remove\" next to Stowline to revoke its API tokens at once.\n3. In this "
                      "app, click \"Sign Out\" in Settings to wipe the locally encrypted "
                      "credentials.\n") +
                  uninstall),
    };
}

QList<HelpBlock> privacy() {
#ifdef Q_OS_WIN
    // Either variant continues the "Native Encryption: " bullet, hence the lower-case start and
    // the closing full stop. The text after it supplies the line break before the next bullet.
    const QString keychain = QStringLiteral(
        "credentials and OAuth tokens are stored in the Windows DPAPI keychain, readable only by "
        "your Windows account.");
#else
    const QString keychain = QStringLiteral(
        "credentials and OAuth tokens are stored encrypted under a key kept in your desktop "
        "keyring, readable only by your user account.");
#endif
    return {
        heading(QStringLiteral("Local-First, Zero-Knowledge Privacy")),
        paragraph(QStringLiteral(
                      "Stowline follows a strict local-first design: recordings, transcripts and "
                      "metadata are downloaded directly from Zoom to your computer.\n\n• No Cloud "
                      "Intermediaries: meeting videos and personal data never pass through "
                      "servers run by the publisher.\n• No Selling or Sharing: no personal data "
                      "is sold, rented or shared with third parties or data brokers.\n• Native "
                      "Encryption: ") +
                  keychain +
                  QStringLiteral(
                      "\n• Data Subject Rights: under GDPR and CCPA you may access, rectify or "
                      "delete your data; since all data is on your own computer, you keep full "
                      "control of it.")),
    };
}

QList<HelpBlock> terms() {
    return {
        heading(QStringLiteral("Terms of Use Summary")),
        paragraph(QStringLiteral(
            "• Permitted Use: a non-exclusive licence to back up and organise recordings of your "
            "authorised Zoom account.\n• Compliance: you comply with recording-consent and "
            "privacy laws.\n• Content Ownership: you keep 100% ownership of your recordings and "
            "content.\n• Disclaimers: the software is provided \"AS IS\" without warranty of any "
            "kind.\n• Zoom Trademark: Zoom is a registered trademark of Zoom Video "
            "Communications, Inc.; Stowline is an independent utility.")),
    };
}

QList<HelpBlock> support() {
    const QString email = QString::fromUtf8(build::supportEmail);
    // The address, the help link and the redirect URL are read from the configuration and not
    // typed into the text. The redirect URL comes from the current Zoom endpoints, so users are
    // told to allow the one those endpoints hold. The "/support" path is written out here and must
    // match the one pageUrl gives for the Support tab.
    return {
        heading(QStringLiteral("Direct Support & Help Center")),
        paragraph(QStringLiteral("• Email Support: ") + email +
                  QStringLiteral("\n• Response SLA: all tickets are answered within 24 to 48 "
                                 "business hours.\n• Online Help Center: ") +
                  site() +
                  QStringLiteral("/support\n\nTroubleshooting Quick Tips:\n• \"Invalid "
                                 "client_id\": make sure the Client ID matches your "
                                 "Zoom Marketplace app and that the redirect URL (") +
                  ZoomEndpoints::current().redirectUri.toString() +
                  QStringLiteral(") is on the app's allow list.\n• Browser not redirecting: "
                                 "click \"Open Stowline System\" on the callback web page, or "
                                 "copy the authorization code and paste it into the app by "
                                 "hand.")),
    };
}
} // namespace

// Clamped here as well as in the setter, since the constructor writes the field directly. No
// change signal is emitted for the initial tab.
LegalAndHelpState::LegalAndHelpState(LegalTab initialTab, UiServices ui, QObject* parent)
    : QObject(parent)
    , _currentTab(LegalTab(
          std::clamp(int(initialTab), int(LegalTab::Documentation), int(LegalTab::Support))))
    , _ui(std::move(ui)) {}

void LegalAndHelpState::setCurrentTab(LegalTab tab) {
    // The value can come from the writable property, so a number outside the enum is possible. It
    // moves to the nearest end: anything past Support becomes Support, anything before
    // Documentation becomes Documentation. Clamping comes before the comparison so that an
    // excessive value, while Support is already shown, changes nothing and emits nothing.
    tab = LegalTab(std::clamp(int(tab), int(LegalTab::Documentation), int(LegalTab::Support)));
    if (_currentTab != tab) {
        _currentTab = tab;
        Q_EMIT currentTabChanged();
    }
}

QStringList LegalAndHelpState::tabTitles() const {
    // In the order of pages(): a title moved or added here needs the same change there, or it
    // would stand over another tab's text.
    return {QStringLiteral("User Guide"), QStringLiteral("Privacy Policy"),
            QStringLiteral("Terms of Use"), QStringLiteral("Help & Support")};
}

QList<HelpPage> LegalAndHelpState::pages() const {
    // Each inner pair of braces wraps one list of blocks into a page. The properties are declared
    // constant, so a view need not ask again; text that changed while the dialog is open would
    // have no signal to announce it.
    return {{userGuide()}, {privacy()}, {terms()}, {support()}};
}

QString LegalAndHelpState::versionText() {
    return QStringLiteral("Version ") + QString::fromLatin1(build::versionLine());
}

QUrl LegalAndHelpState::pageUrl(LegalTab tab) {
    // The starting value serves Documentation and any number outside the enum, so a direct caller
    // with an unclamped tab still gets a usable page.
    const char* path = "/docs";
    switch (tab) {
    case LegalTab::Documentation:
        break;
    case LegalTab::Privacy:
        path = "/privacy";
        break;
    case LegalTab::Terms:
        path = "/terms";
        break;
    case LegalTab::Support:
        path = "/support";
        break;
    }
    return QUrl(site() + QString::fromLatin1(path));
}

void LegalAndHelpState::openCurrentTabInBrowser() {
    // The callback is optional: with none set, the call does nothing and reports nothing.
    if (_ui.openUrl) {
        _ui.openUrl(pageUrl(_currentTab));
    }
}

} // namespace stowline
