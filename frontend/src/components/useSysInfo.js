import { useEffect, useState } from 'react';
import { GetSysInfo } from '../bridge';

// The host facts, asked afresh when a view is shown (when `wanted`); null until
// the answer comes, and after a rejected call.
export function useSysInfo(wanted = true) {
  const [info, setInfo] = useState(null);
  useEffect(() => {
    if (!wanted) return undefined;
    let live = true;
    GetSysInfo().then(
      (answer) => live && setInfo(answer ?? null),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [wanted]);
  return info;
}
