#include "helppage.h"

#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebView>
#include <Qsci/qsciscintilla.h>
#include <vector>

#include "commandaction.h"
#include "moxel.h"
#include "prompts.h"
#include "startup.h"

void buildHelpIndex(QTreeWidget *tree, const QStringList &lines) {
    // The most recent entry of each depth, and the entry before.
    std::vector<QTreeWidgetItem *> lastAt;
    QTreeWidgetItem *previous = nullptr;
    int previousDepth = -1;
    for (const QString &line : lines) {
        const QStringList pieces = line.split(QLatin1Char('|'), Qt::SkipEmptyParts);
        if (pieces.size() < 2) continue;
        QString title = pieces[0].trimmed();
        const int blank = line.indexOf(QLatin1Char(' '));
        const int depth = int((blank < 0 ? line : line.left(blank)).count(QLatin1Char('#')));
        title = title.mid(depth);
        QTreeWidgetItem *parent = nullptr;
        if (depth > 0) {
            if (depth > previousDepth + 1)
                parent = previous;
            else if (size_t(depth - 1) < lastAt.size())
                parent = lastAt[size_t(depth - 1)];
        }
        auto *item = parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
        item->setText(0, title);
        item->setData(0, Qt::UserRole, pieces[1].trimmed());
        lastAt.resize(size_t(depth) + 1, nullptr);
        lastAt[size_t(depth)] = item;
        previous = item;
        previousDepth = depth;
    }
}

HelpPage::HelpPage(QWidget *mainWindow, const QString &helpRoot) : MoxelPage(mainWindow) {
    helpHome = helpRoot.isEmpty() ? CommandAction::instance()->engineHomeDir() : helpRoot;
    helpHome.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!helpHome.endsWith(QLatin1Char('/'))) helpHome += QLatin1Char('/');

    setupPage(QStringLiteral("Help Window"));
    indexTree = new QTreeWidget;
    indexTree->setHeaderHidden(true);
    searchTree = new QTreeWidget;
    searchTree->setHeaderHidden(true);
    connect(indexTree, &QTreeWidget::itemClicked, this, &HelpPage::loadItemURL);
    connect(searchTree, &QTreeWidget::itemClicked, this, &HelpPage::loadItemURL);
    searchEdit = new QLineEdit;
    connect(searchEdit, &QLineEdit::textChanged, this, &HelpPage::doDynamicSearch);

    auto *searchTab = new QWidget;
    auto *searchLayout = new QVBoxLayout(searchTab);
    auto *lookFor = new QHBoxLayout;
    lookFor->addWidget(new QLabel(QStringLiteral("Look for: ")));
    lookFor->addWidget(searchEdit);
    searchLayout->addLayout(lookFor);
    searchLayout->addWidget(searchTree);
    auto *navBar = new QTabWidget;
    navBar->setObjectName(QStringLiteral("navBar"));
    navBar->setTabShape(QTabWidget::Rounded);
    navBar->addTab(indexTree, QStringLiteral("&Index"));
    navBar->addTab(searchTab, QStringLiteral("&Search"));
    splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(navBar);
    // The browser takes this place when it is first shown, docked or not
    // (webView).
    auto *place = new QWidget;
    place->installEventFilter(this);
    splitter->addWidget(place);
    pageWindow->setCentralWidget(splitter);
    auto *f1 = new QShortcut(QKeySequence(tr("F1")), pageWindow);
    f1->setContext(Qt::WindowShortcut);
    connect(f1, &QShortcut::activated, this, &HelpPage::doInstrinsicLookup);
    auto *ctrlF1 = new QShortcut(QKeySequence(tr("Ctrl+F1")), pageWindow);
    ctrlF1->setContext(Qt::WindowShortcut);
    connect(ctrlF1, &QShortcut::activated, this, &HelpPage::doSymbolLookup);

    QFile contents(helpHome + QStringLiteral("help/help.properties"));
    if (!contents.open(QIODevice::ReadOnly | QIODevice::Text)) {
        Prompts::current().message(QMessageBox::Warning, tr("MOXEL"),
                                   tr("Cannot read help file %1:\n\n%2.").arg(contents.fileName(), contents.errorString()));
    } else {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const QString text = QString::fromUtf8(contents.readAll());
        QApplication::restoreOverrideCursor();
        contents.close();
        buildHelpIndex(indexTree, text.split(QLatin1Char('\n'), Qt::SkipEmptyParts));
    }
    doDynamicSearch(QString());
    restoreState();
}

QWebView *HelpPage::webView() {
    if (browser != nullptr || browserRefused) return browser;
    // The web engine reserves a large block of address space as it starts
    // and fails hard when it cannot: under an address-space limit that
    // leaves too little, the page says so instead.
    uint64_t room = 0;
    const QString refusal = MOXEL_AddressSpaceRoom(&room) == 1 ? webViewRefusal(room, helpHome) : QString();
    QWidget *old = splitter->widget(1);
    if (!refusal.isEmpty()) {
        qWarning().noquote() << refusal;
        browserRefused = true;
        auto *note = new QLabel(refusal);
        note->setObjectName(QStringLiteral("noBrowser"));
        note->setWordWrap(true);
        note->setAlignment(Qt::AlignCenter);
        splitter->replaceWidget(1, note);
    } else {
        browser = new QWebView;
        // A schemeless URL of a path would show nothing.
        browser->load(firstPage.isValid() ? firstPage : QUrl::fromLocalFile(helpHome + QStringLiteral("help/index.html")));
        firstPage = QUrl();
        splitter->replaceWidget(1, browser);
    }
    // The splitter gives the new pane the old one's hidden state, and a
    // place never shown counts as hidden: made before the page is first
    // shown (a page undocked at the start asks for its tool bar's actions),
    // the pane would stay hidden for good.
    splitter->widget(1)->show();
    old->deleteLater();
    return browser;
}

bool HelpPage::eventFilter(QObject *watched, QEvent *event) {
    // Not in the middle of the place's own show.
    if (event->type() == QEvent::Show && browser == nullptr && !browserRefused && watched == splitter->widget(1))
        QMetaObject::invokeMethod(this, [this] { webView(); }, Qt::QueuedConnection);
    return MoxelPage::eventFilter(watched, event);
}

QList<QAction *> HelpPage::toolBarActions() {
    QWebView *view = webView();
    if (view == nullptr) return {};
    return {view->pageAction(QWebPage::Back), view->pageAction(QWebPage::Forward), view->pageAction(QWebPage::Reload)};
}

void HelpPage::doDynamicSearch(const QString &text) {
    searchTree->clear();
    const QString prefix = text.trimmed().toLower();
    std::vector<QTreeWidgetItem *> pending;
    for (int i = indexTree->topLevelItemCount() - 1; i >= 0; --i) pending.push_back(indexTree->topLevelItem(i));
    // Depth first, in tree order.
    while (!pending.empty()) {
        QTreeWidgetItem *item = pending.back();
        pending.pop_back();
        const QString title = item->text(0).trimmed();
        if (title.toLower().startsWith(prefix)) {
            auto *found = new QTreeWidgetItem(searchTree);
            found->setText(0, title);
            found->setData(0, Qt::UserRole, item->data(0, Qt::UserRole));
        }
        for (int i = item->childCount() - 1; i >= 0; --i) pending.push_back(item->child(i));
    }
}

void HelpPage::loadItemURL(QTreeWidgetItem *item, int column) {
    Q_UNUSED(column);
    const QUrl url = QUrl::fromLocalFile(helpHome + QStringLiteral("help/") + item->data(0, Qt::UserRole).toString() +
                                         QStringLiteral(".html"));
    // Before the page is first shown (F1 looks the word up, then shows the
    // page) the browser waits for the show, so that the splitter lays the
    // page out as when the page is shown first.
    if (browser == nullptr && !browserRefused && !splitter->isVisible()) {
        firstPage = url;
        return;
    }
    if (QWebView *view = webView()) view->load(url);
}

void HelpPage::doInstrinsicLookup() {
    if (commandInput->hasFocus())
        handleF1Shortcut();
    else
        CommandAction::instance()->findIntrinsicHelp(nullptr, selectedText());
}

void HelpPage::doSymbolLookup() {
    if (commandInput->hasFocus())
        handleCtrlF1Shortcut();
    else
        CommandAction::instance()->findLibrarySymbol(nullptr, selectedText());
}

QString HelpPage::selectedText() { return browser != nullptr ? browser->selectedText() : QString(); }
