#pragma once

#include <QDomDocument>
#include <QJsonObject>
#include <QObject>
#include <QString>

// The QML element: turns a title, as XML text or as a script object, into Premiere Pro title data.
// A failure gives an empty string; a script that made the call also gets a catchable error.
class PremiereHelper : public QObject {
    Q_OBJECT

public:
    explicit PremiereHelper(QObject* parent = nullptr);
    ~PremiereHelper() override;

    // The title data of xml, taken as it is.
    Q_INVOKABLE QString prmTitleFromXml(const QString& xml);
    // The title data of the title document built from json's members.
    Q_INVOKABLE QString prmTitleFromJson(const QJsonObject& json);

private:
    // Creates every node of the documents built from JSON; it never holds children itself.
    QDomDocument nodeFactory;
};
