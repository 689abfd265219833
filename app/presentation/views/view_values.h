#pragma once

// The plain values the screens show in lists, with one typed property per
// field (QML names them as value types: `confirmationGroup`, `helpBlock`).
#include <QList>
#include <QObject>
#include <QString>

namespace stowline {

// One file of the backup confirmation: its type's label, icon and colours
// ("#AARRGGBB" on the light and the dark theme) and its size.
struct ConfirmationFile {
    Q_GADGET
    Q_PROPERTY(QString label MEMBER label)
    Q_PROPERTY(QString iconName MEMBER iconName)
    Q_PROPERTY(QString lightColor MEMBER lightColor)
    Q_PROPERTY(QString darkColor MEMBER darkColor)
    Q_PROPERTY(QString sizeText MEMBER sizeText)
public:
    QString label;
    QString iconName;
    QString lightColor;
    QString darkColor;
    QString sizeText;

    bool operator==(const ConfirmationFile&) const = default;
};

// One meeting of the backup confirmation with its selected files.
struct ConfirmationGroup {
    Q_GADGET
    Q_PROPERTY(QString topic MEMBER topic)
    Q_PROPERTY(QString dateText MEMBER dateText)
    Q_PROPERTY(QString thumbStart MEMBER thumbStart)
    Q_PROPERTY(QString thumbEnd MEMBER thumbEnd)
    Q_PROPERTY(QList<stowline::ConfirmationFile> files MEMBER files)
public:
    QString topic;
    QString dateText;
    QString thumbStart; // the thumbnail's gradient, "#AARRGGBB"
    QString thumbEnd;
    QList<ConfirmationFile> files;

    bool operator==(const ConfirmationGroup&) const = default;
};

// One file of an audit card: what was found at its archive path.
struct AuditFileCard {
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString path MEMBER path)
    Q_PROPERTY(bool verified MEMBER verified)
    Q_PROPERTY(QString sizeText MEMBER sizeText) // "found / expected"
    Q_PROPERTY(bool sizeMatches MEMBER sizeMatches)
    Q_PROPERTY(QString md5 MEMBER md5) // empty: not computed
    Q_PROPERTY(QString sha256 MEMBER sha256)
public:
    QString name;
    QString path;
    bool verified = false;
    QString sizeText;
    bool sizeMatches = false;
    QString md5;
    QString sha256;

    bool operator==(const AuditFileCard&) const = default;
};

// One block of a legal and help page: a heading or a paragraph.
struct HelpBlock {
    Q_GADGET
    Q_PROPERTY(bool heading MEMBER heading)
    Q_PROPERTY(QString text MEMBER text)
public:
    bool heading = false;
    QString text;

    bool operator==(const HelpBlock&) const = default;
};

// One tab's page of the legal and help dialog.
struct HelpPage {
    Q_GADGET
    Q_PROPERTY(QList<stowline::HelpBlock> blocks MEMBER blocks)
public:
    QList<HelpBlock> blocks;

    bool operator==(const HelpPage&) const = default;
};

} // namespace stowline
