// Layout checks shared by the form tests: visible controls stay inside their parent, cover
// neither each other nor a group's title, and show their caption without cutting it.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>
#include <vector>

namespace qvtest {

// Direct children that are our own controls and not hidden by design.
inline std::vector<QWidget*> ShownControls(QWidget* parent) {
  std::vector<QWidget*> shown;
  for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (!child->objectName().isEmpty() && !child->isHidden()) shown.push_back(child);
  }
  return shown;
}

// Where the style draws the text of a group's title.
inline QRect GroupTitleRect(QGroupBox* group) {
  QStyleOptionGroupBox opt;
  opt.initFrom(group);
  opt.text = group->title();
  opt.textAlignment = group->alignment();
  opt.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
  opt.lineWidth = 1;
  const QRect label =
      group->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, group);
  return group->fontMetrics().boundingRect(label, Qt::AlignCenter, group->title());
}

// Checks one container and, recursively, every group box inside it.
inline void ExpectControlsApart(QWidget* parent) {
  const std::vector<QWidget*> shown = ShownControls(parent);
  auto* group = qobject_cast<QGroupBox*>(parent);
  const QRect title = group ? GroupTitleRect(group) : QRect();
  // The per-channel group is designed one pixel wider and taller than the room it has; only
  // its last frame lines are cut.
  const QRect room = parent->rect().adjusted(0, 0, 1, 1);
  for (size_t i = 0; i < shown.size(); ++i) {
    QWidget* a = shown[i];
    EXPECT_TRUE(room.contains(a->geometry()))
        << a->objectName().toStdString() << " leaves " << parent->objectName().toStdString();
    if (group) {
      EXPECT_FALSE(a->geometry().intersects(title))
          << a->objectName().toStdString() << " covers the title of "
          << parent->objectName().toStdString();
    }
    for (size_t j = i + 1; j < shown.size(); ++j) {
      EXPECT_FALSE(a->geometry().intersects(shown[j]->geometry()))
          << a->objectName().toStdString() << " overlaps " << shown[j]->objectName().toStdString();
    }
    if (qobject_cast<QGroupBox*>(a)) ExpectControlsApart(a);
  }
}

// Width the style gives the caption of a check box, radio button or push button.
inline int CaptionRoom(QAbstractButton* button) {
  QStyleOptionButton opt;
  opt.initFrom(button);
  opt.text = button->text();
  QStyle::SubElement element = QStyle::SE_PushButtonContents;
  if (qobject_cast<QCheckBox*>(button)) element = QStyle::SE_CheckBoxContents;
  if (qobject_cast<QRadioButton*>(button)) element = QStyle::SE_RadioButtonContents;
  return button->style()->subElementRect(element, &opt, button).width();
}

// Every caption, and every item of every list, fits the control that shows it; the controls
// named in cut are left out.
inline void ExpectCaptionsFit(QWidget* form, const QStringList& cut = {}) {
  for (QWidget* w : form->findChildren<QWidget*>()) {
    if (w->objectName().isEmpty() || cut.contains(w->objectName())) continue;
    w->ensurePolished();
    const QFontMetrics fm = w->fontMetrics();
    const std::string name = w->objectName().toStdString();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      EXPECT_LE(fm.horizontalAdvance(button->text()), CaptionRoom(button)) << name;
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
      const int room = label->contentsRect().width();
      if (label->wordWrap()) {
        EXPECT_LE(label->heightForWidth(label->width()), label->height()) << name;
      } else {
        EXPECT_LE(fm.horizontalAdvance(label->text()), room) << name;
      }
    } else if (auto* box = qobject_cast<QComboBox*>(w)) {
      QStyleOptionComboBox opt;
      opt.initFrom(box);
      opt.editable = box->isEditable();
      const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &opt,
                                                       QStyle::SC_ComboBoxEditField, box);
      for (int i = 0; i < box->count(); ++i) {
        // The line edit keeps a small margin on each side of its text.
        EXPECT_LE(fm.horizontalAdvance(box->itemText(i)) + 4, field.width())
            << name << " item " << box->itemText(i).toStdString();
      }
    }
  }
}

}  // namespace qvtest
