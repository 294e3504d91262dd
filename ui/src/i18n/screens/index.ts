// The screens' texts, one file per screen family; each row is a key and its text in the ten page languages.
import type { Row } from "../translations";
import { accountRows } from "./account";
import { desktopRows } from "./desktop";
import { errorRows } from "./errors";
import { rulesRows } from "./rules";
import { settingsRows } from "./settings";
import { shopRows } from "./shop";

export const screenRows: readonly Row[] = [
  ...desktopRows,
  ...accountRows,
  ...shopRows,
  ...rulesRows,
  ...settingsRows,
  ...errorRows,
];
