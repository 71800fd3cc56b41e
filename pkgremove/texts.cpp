// texts.cpp - the string table of the uninstaller: the English texts and
// their translations, one block of 21 per language.
#include "texts.h"

#include <cstring>

#include "vzregistry.h"

namespace pkgremove {

// Holds the uninstaller's display texts in ten languages and finds one by its number. LanguageBase
// turns a registry value into a language's base number, and LoadText splits base + n back into
// block and entry, so 8009 is entry 9 of the Spanish block, "Cancelar". This table and kBlocks are
// parallel arrays: the same position must mean the same language in both, or a language shows
// another one's texts. Unknown languages and unreadable values end in English.
const Language kLanguages[kLanguageCount] = {
    {"English", 5000},  {"French", 6000},   {"German", 7000},
    {"Spanish", 8000},  {"Japanese", 9000}, {"Italian", 10000},
    {"Simplified Chinese", 11000}, {"Korean", 12000},
    {"Portuguese", 13000}, {"Traditional Chinese", 14000},
};

namespace {

using Block = const char* const[kTextsPerLanguage];

// English (United Kingdom).
Block kEnglish = {
    "Tarvex Norvane for Windows NT Uninstall",
    "The Norvane Components have been successfully removed",
    "Tarvex Norvane for Windows NT",
    "Call to CreateProcess() failed",
    "Removing Norvane component",
    "Select the components you wish to uninstall, de-select (clear) the components you do not "
    "want to uninstall.",
    "Components",
    "&Remove",
    "Cancel",
    "Remove Type",
    "Remove Excecutables and Data",
    "Remove Executables only",
    "Removing components...",
    "Component Details",
    "Failed to submit uninstall program.",
    "Failed to open Registry Key:",
    "Norvane Server for Windows NT",
    "Please wait.",
    "You are not logged on as an Administrator",
    "Tarvex Norvane is still running - please terminate all Norvane programs and try again.",
    "Restart your system to complete the removal of Norvane for Windows files that may have "
    "been in use by the system.",
};

// A text's place in the block is its number, n at index n - 1, so entries must stay in TextId
// order in each language. One entry too many fails to compile, but one too few leaves a null
// pointer at the end, which LoadText must not turn into a string. The literals have no u8 prefix,
// so the accents reach callers as UTF-8 only if the source is stored and compiled as UTF-8.
Block kFrench = {
    "Désinstallation de Tarvex Norvane pour Windows NT",
    "Les composants Norvane ont été supprimés",
    "Tarvex Norvane pour Windows NT",
    "Échec de l'appel à CreateProcess()",
    "Suppression d'un composant Norvane",
    "Sélectionnez les composants à désinstaller et désélectionnez ceux que vous souhaitez "
    "conserver.",
    "Composants",
    "&Supprimer",
    "Annuler",
    "Type de suppression",
    "Supprimer les exécutables et les données",
    "Supprimer les exécutables seulement",
    "Suppression des composants...",
    "Détails du composant",
    "Impossible de lancer le programme de désinstallation.",
    "Impossible d'ouvrir la clé de registre :",
    "Serveur Norvane pour Windows NT",
    "Veuillez patienter.",
    "Vous n'êtes pas connecté en tant qu'administrateur",
    "Tarvex Norvane est toujours actif - fermez tous les programmes Norvane, puis réessayez.",
    "Redémarrez le système pour terminer la suppression des fichiers de Norvane pour Windows "
    "qui étaient peut-être utilisés par le système.",
};

// Neighbouring literals without a comma between them form one entry, as in texts 6, 20 and 21
// here. A comma lost between two entries would merge them and shift every later text down by one
// number.
Block kGerman = {
    "Deinstallation von Tarvex Norvane für Windows NT",
    "Die Norvane-Komponenten wurden entfernt",
    "Tarvex Norvane für Windows NT",
    "Aufruf von CreateProcess() fehlgeschlagen",
    "Norvane-Komponente wird entfernt",
    "Wählen Sie die Komponenten aus, die deinstalliert werden sollen; heben Sie die Auswahl der "
    "Komponenten auf, die bleiben sollen.",
    "Komponenten",
    "&Entfernen",
    "Abbrechen",
    "Art der Entfernung",
    "Programme und Daten entfernen",
    "Nur Programme entfernen",
    "Komponenten werden entfernt...",
    "Komponentendetails",
    "Das Deinstallationsprogramm konnte nicht gestartet werden.",
    "Registrierungsschlüssel konnte nicht geöffnet werden:",
    "Norvane Server für Windows NT",
    "Bitte warten.",
    "Sie sind nicht als Administrator angemeldet",
    "Tarvex Norvane läuft noch - beenden Sie alle Norvane-Programme und versuchen Sie es "
    "erneut.",
    "Starten Sie das System neu, um das Entfernen der Dateien von Norvane für Windows "
    "abzuschließen, die vom System verwendet wurden.",
};

// Text 17 is compared as well as displayed: IsServerComponent matches it against component names,
// so rewording it in a block changes which component counts as the server.
Block kSpanish = {
    "Desinstalación de Tarvex Norvane para Windows NT",
    "Los componentes de Norvane se han eliminado correctamente",
    "Tarvex Norvane para Windows NT",
    "Error en la llamada a CreateProcess()",
    "Eliminando componente de Norvane",
    "Seleccione los componentes que desea desinstalar y deseleccione los que no desea "
    "desinstalar.",
    "Componentes",
    "&Eliminar",
    "Cancelar",
    "Tipo de eliminación",
    "Eliminar ejecutables y datos",
    "Eliminar solo ejecutables",
    "Eliminando componentes...",
    "Detalles del componente",
    "No se ha podido iniciar el programa de desinstalación.",
    "No se ha podido abrir la clave del registro:",
    "Servidor Norvane para Windows NT",
    "Espere, por favor.",
    "No ha iniciado la sesión como administrador",
    "Tarvex Norvane todavía se está ejecutando; cierre todos los programas de Norvane y vuelva "
    "a intentarlo.",
    "Reinicie el sistema para completar la eliminación de los archivos de Norvane para Windows "
    "que el sistema pudiera estar utilizando.",
};

// The pieces of a split text join here without a space, because Japanese puts none between words;
// a trailing blank would show up in the sentence. The button text carries its access key as (&R),
// since the label itself has no Latin letter to mark.
Block kJapanese = {
    "Tarvex Norvane for Windows NT アンインストール",
    "Norvane コンポーネントは正常に削除されました",
    "Tarvex Norvane for Windows NT",
    "CreateProcess() の呼び出しに失敗しました",
    "Norvane コンポーネントを削除しています",
    "アンインストールするコンポーネントを選択し、アンインストールしないコンポーネントの選択を解除"
    "してください。",
    "コンポーネント",
    "削除(&R)",
    "キャンセル",
    "削除の種類",
    "実行可能ファイルとデータを削除",
    "実行可能ファイルのみ削除",
    "コンポーネントを削除しています...",
    "コンポーネントの詳細",
    "アンインストール プログラムを開始できませんでした。",
    "レジストリ キーを開けませんでした:",
    "Norvane Server for Windows NT",
    "お待ちください。",
    "管理者としてログオンしていません",
    "Tarvex Norvane はまだ実行中です。Norvane のプログラムをすべて終了してから、もう一度実行して"
    "ください。",
    "システムで使用中だった可能性のある Norvane for Windows のファイルの削除を完了するには、"
    "システムを再起動してください。",
};

// The first base with five digits, 10000; the division in LoadText handles it like the others,
// 10017 giving base 10000 and n = 17.
Block kItalian = {
    "Disinstallazione di Tarvex Norvane per Windows NT",
    "I componenti Norvane sono stati rimossi",
    "Tarvex Norvane per Windows NT",
    "Chiamata a CreateProcess() non riuscita",
    "Rimozione del componente Norvane",
    "Selezionare i componenti da disinstallare e deselezionare quelli che non si desidera "
    "disinstallare.",
    "Componenti",
    "&Rimuovi",
    "Annulla",
    "Tipo di rimozione",
    "Rimuovi eseguibili e dati",
    "Rimuovi solo eseguibili",
    "Rimozione dei componenti...",
    "Dettagli del componente",
    "Impossibile avviare il programma di disinstallazione.",
    "Impossibile aprire la chiave di registro:",
    "Server Norvane per Windows NT",
    "Attendere.",
    "Non si è collegati come amministratore",
    "Tarvex Norvane è ancora in esecuzione: chiudere tutti i programmi Norvane e riprovare.",
    "Riavviare il sistema per completare la rimozione dei file di Norvane per Windows che "
    "potrebbero essere stati in uso dal sistema.",
};

// Selected only by the full value "Simplified Chinese"; a plain "Chinese" matches neither Chinese
// entry and gives English.
Block kSimplifiedChinese = {
    "Tarvex Norvane for Windows NT 卸载",
    "已成功删除 Norvane 组件",
    "Tarvex Norvane for Windows NT",
    "调用 CreateProcess() 失败",
    "正在删除 Norvane 组件",
    "请选择要卸载的组件，并取消选择不想卸载的组件。",
    "组件",
    "删除(&R)",
    "取消",
    "删除类型",
    "删除可执行文件和数据",
    "仅删除可执行文件",
    "正在删除组件...",
    "组件详细信息",
    "无法启动卸载程序。",
    "无法打开注册表项：",
    "Norvane Server for Windows NT",
    "请稍候。",
    "您没有以管理员身份登录",
    "Tarvex Norvane 仍在运行 - 请关闭所有 Norvane 程序，然后重试。",
    "请重新启动系统，以完成删除系统可能正在使用的 Norvane for Windows 文件。",
};

// Unlike the Japanese block, the split text 21 needs the blank at the end of its first piece,
// because Korean separates words with spaces.
Block kKorean = {
    "Tarvex Norvane for Windows NT 제거",
    "Norvane 구성 요소를 제거했습니다",
    "Tarvex Norvane for Windows NT",
    "CreateProcess() 호출에 실패했습니다",
    "Norvane 구성 요소를 제거하는 중",
    "제거할 구성 요소를 선택하고, 제거하지 않을 구성 요소는 선택을 해제하십시오.",
    "구성 요소",
    "제거(&R)",
    "취소",
    "제거 유형",
    "실행 파일 및 데이터 제거",
    "실행 파일만 제거",
    "구성 요소를 제거하는 중...",
    "구성 요소 세부 정보",
    "제거 프로그램을 시작하지 못했습니다.",
    "레지스트리 키를 열지 못했습니다:",
    "Norvane Server for Windows NT",
    "잠시 기다려 주십시오.",
    "관리자로 로그온하지 않았습니다",
    "Tarvex Norvane이 아직 실행 중입니다. 모든 Norvane 프로그램을 종료한 후 다시 시도하십시오.",
    "시스템에서 사용 중이었을 수 있는 Norvane for Windows 파일의 제거를 완료하려면 시스템을 다시 "
    "시작하십시오.",
};

// Text 17 is identical to the Spanish one, so a server component with that name is recognised
// under base 8000 and base 13000 alike.
Block kPortuguese = {
    "Desinstalação do Tarvex Norvane para Windows NT",
    "Os componentes do Norvane foram removidos com sucesso",
    "Tarvex Norvane para Windows NT",
    "Falha na chamada a CreateProcess()",
    "Removendo componente do Norvane",
    "Selecione os componentes que deseja desinstalar e desmarque os componentes que não deseja "
    "desinstalar.",
    "Componentes",
    "&Remover",
    "Cancelar",
    "Tipo de remoção",
    "Remover executáveis e dados",
    "Remover somente executáveis",
    "Removendo componentes...",
    "Detalhes do componente",
    "Falha ao iniciar o programa de desinstalação.",
    "Falha ao abrir a chave do Registro:",
    "Servidor Norvane para Windows NT",
    "Aguarde.",
    "Você não efetuou logon como administrador",
    "O Tarvex Norvane ainda está em execução - feche todos os programas do Norvane e tente "
    "novamente.",
    "Reinicie o sistema para concluir a remoção dos arquivos do Norvane para Windows que podem "
    "ter estado em uso pelo sistema.",
};

// Text 17 is left in English, as in the Japanese, Korean and Simplified Chinese blocks, so for
// these languages both comparisons in IsServerComponent test the same name.
Block kTraditionalChinese = {
    "Tarvex Norvane for Windows NT 解除安裝",
    "已順利移除 Norvane 元件",
    "Tarvex Norvane for Windows NT",
    "呼叫 CreateProcess() 失敗",
    "正在移除 Norvane 元件",
    "請選取要解除安裝的元件，並取消選取不想解除安裝的元件。",
    "元件",
    "移除(&R)",
    "取消",
    "移除類型",
    "移除執行檔和資料",
    "僅移除執行檔",
    "正在移除元件...",
    "元件詳細資料",
    "無法啟動解除安裝程式。",
    "無法開啟登錄機碼：",
    "Norvane Server for Windows NT",
    "請稍候。",
    "您並未以管理員身分登入",
    "Tarvex Norvane 仍在執行中 - 請結束所有 Norvane 程式後再試一次。",
    "請重新啟動系統，以完成移除系統可能正在使用的 Norvane for Windows 檔案。",
};

// In the order of kLanguages.
const char* const* const kBlocks[kLanguageCount] = {
    kEnglish, kFrench,  kGerman,            kSpanish,    kJapanese,
    kItalian, kSimplifiedChinese, kKorean, kPortuguese, kTraditionalChinese,
};

}  // namespace

// The whole string must match, so "German" gives 7000, while "german", "German " and an empty
// value fall through to English.
int LanguageBaseFor(const std::string& languageValue) {
  for (const auto& language : kLanguages)
    if (languageValue == language.registryName) return language.base;
  return kEnglishBase;
}

// Each failure ends in English instead of an error, so callers always get a base that has texts.
int LanguageBase() {
  vzreg::HKEY key = nullptr;
  if (vzreg::regOpenKey(vzreg::localMachine(), vzreg::kProductKey, vzreg::kKeyAllAccess, &key) !=
      vzreg::kRegOk)
    return kEnglishBase;
  // The longest name in kLanguages, "Traditional Chinese", takes 20 bytes with its terminator.
  char buffer[52];
  // size goes in as the capacity of the buffer and comes back as the number of bytes in the value.
  std::uint32_t size = sizeof buffer, type = 0;
  vzreg::Result r = vzreg::regQueryValue(key, "Language", &type, buffer, &size);
  // Closed before the result is examined, so that the early return below does not leave the key
  // open.
  vzreg::regCloseKey(key);
  // Only string types are compared with the language names; an expandable string is used as it
  // stands, with no expansion here.
  if (r != vzreg::kRegOk || (type != vzreg::kRegSz && type != vzreg::kRegExpandSz) || size == 0)
    return kEnglishBase;
  // The stored size may or may not count a terminating null. "French" stored as 7 bytes would
  // otherwise become a 7-character string that equals no name; strnlen cuts it to 6, and also
  // stops at size when there is no terminator.
  return LanguageBaseFor(std::string(buffer, strnlen(buffer, size)));
}

// For 7008 the base is 7000 and n is 8; 7000 stands at index 2 of kLanguages, so the result is
// kGerman[7], "&Entfernen".
std::string LoadText(int id) {
  // This split works only while bases are multiples of 1000 and blocks stay shorter than 1000
  // texts.
  int base = id / 1000 * 1000, n = id % 1000;
  // Checked before any indexing: 5000 gives n = 0 and 5022 gives n = 22, both outside the block. A
  // negative id leaves a remainder of zero or less and stops here too.
  if (n < 1 || n > kTextsPerLanguage) return "";
  for (int i = 0; i < kLanguageCount; ++i)
    if (kLanguages[i].base == base) return kBlocks[i][n - 1];
  // Reached when no language has this base; n is already known to be valid, so 99003 gives English
  // text 3.
  return kEnglish[n - 1];
}

// The match is byte for byte, so a German name with its umlaut must arrive in UTF-8. With base
// 6000, both "Norvane Server for Windows NT" and "Serveur Norvane pour Windows NT" match, but the
// German name does not.
bool IsServerComponent(const std::string& name, int base) {
  // An unknown base makes the second LoadText fall back to English, which merely repeats the first
  // comparison.
  return name == LoadText(kEnglishBase, kTextServerComponent) ||
         name == LoadText(base, kTextServerComponent);
}

}  // namespace pkgremove
