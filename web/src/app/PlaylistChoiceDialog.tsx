import { Link2, ListMusic } from 'lucide-react';
import { ModalDialog } from '../tracks';

export function PlaylistChoiceDialog({
  onClose,
  onCreate,
  onImport,
}: {
  onClose: () => void;
  onCreate: () => void;
  onImport: () => void;
}) {
  return (
    <ModalDialog title="Плейлисты" onClose={onClose}>
      <p>Выберите, что хотите сделать</p>
      <div className="choice-buttons">
        <button type="button" className="choice-button" onClick={onCreate}>
          <ListMusic size={22} aria-hidden="true" />
          <span>Создать плейлист</span>
          <small>Соберите свой список треков</small>
        </button>
        <button type="button" className="choice-button" onClick={onImport}>
          <Link2 size={22} aria-hidden="true" />
          <span>Добавить существующий</span>
          <small>Импортировать по ссылке</small>
        </button>
      </div>
    </ModalDialog>
  );
}
