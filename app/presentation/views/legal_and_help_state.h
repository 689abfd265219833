#pragma once

#include "presentation/views/ui_services.h"
#include "presentation/views/view_values.h"

#include <QObject>
#include <QString>

namespace stowline {

// The legal and help dialog: four tabs of built-in text and a button that
// opens the shown tab's page of the product web site.
class LegalAndHelpState : public QObject {
    Q_OBJECT
    Q_PROPERTY(stowline::ui::LegalTab currentTab READ currentTab WRITE setCurrentTab NOTIFY
                   currentTabChanged)
    Q_PROPERTY(QStringList tabTitles READ tabTitles CONSTANT)
    // One page per tab.
    Q_PROPERTY(QList<stowline::HelpPage> pages READ pages CONSTANT)
    // "Version 0.1.0 (commit 0123456789ab)": the build the user runs.
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
public:
    LegalAndHelpState(LegalTab initialTab, UiServices ui, QObject* parent = nullptr);

    LegalTab currentTab() const { return _currentTab; }
    void setCurrentTab(LegalTab tab);
    QStringList tabTitles() const;
    QList<HelpPage> pages() const;
    static QString versionText();

    // The address of a tab's page: /docs, /privacy, /terms, /support (and
    // /docs for anything else).
    static QUrl pageUrl(LegalTab tab);
    Q_INVOKABLE void openCurrentTabInBrowser();

Q_SIGNALS:
    void currentTabChanged();

private:
    LegalTab _currentTab = LegalTab::Documentation;
    UiServices _ui;
};

} // namespace stowline
