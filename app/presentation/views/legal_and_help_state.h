#pragma once

#include "presentation/views/ui_services.h"

#include <QObject>
#include <QString>
#include <QVariantList>

namespace stowline {

// The legal and help dialog: four tabs of built-in text and a button that
// opens the shown tab's page of the product web site.
class LegalAndHelpState : public QObject {
    Q_OBJECT
    Q_PROPERTY(int currentTab READ currentTab WRITE setCurrentTab NOTIFY currentTabChanged)
    Q_PROPERTY(QStringList tabTitles READ tabTitles CONSTANT)
    // One list per tab of blocks {"heading": bool, "text": string}.
    Q_PROPERTY(QVariantList pages READ pages CONSTANT)
    // "Version 0.1.0 (commit 0123456789ab)": the build the user runs.
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
public:
    LegalAndHelpState(LegalTab initialTab, UiServices ui, QObject* parent = nullptr);

    int currentTab() const { return _currentTab; }
    void setCurrentTab(int tab);
    QStringList tabTitles() const;
    QVariantList pages() const;
    static QString versionText();

    // The address of a tab's page: /docs, /privacy, /terms, /support (and
    // /docs for anything else).
    static QUrl pageUrl(int tab);
    Q_INVOKABLE void openCurrentTabInBrowser();

Q_SIGNALS:
    void currentTabChanged();

private:
    int _currentTab = 0;
    UiServices _ui;
};

} // namespace stowline
